/*
 * Lists Yes then No for a question, else one Yes, default and cancel alike.
 */
#include "form/boxes.h"

namespace corvant::form {

std::vector<BoxButton> ButtonsOf(BoxButtons buttons) {
  if (buttons == BoxButtons::YesNo) return {{"&Yes", BoxAnswer::Yes}, {"&No", BoxAnswer::No}};
  return {{"&Yes", BoxAnswer::Yes}};
}

}  // namespace corvant::form
