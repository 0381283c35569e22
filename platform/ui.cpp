/*
 * Gives each kind of message box its fixed caption, and "" for other values.
 */
#include "platform/ui.h"

namespace corvant {

const char* BoxCaption(BoxKind kind) {
  switch (kind) {
    case BoxKind::Information: return "Information";
    case BoxKind::Confirmation: return "Confirm";
    case BoxKind::Error: return "Error";
  }
  return "";
}

}  // namespace corvant
