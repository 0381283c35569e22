// What a screen reader is told of the window's controls, through MSAA: each
// control answers WM_GETOBJECT with the system's own accessible object for
// it, but with the name and role the layout table gives it
// (form::AccessibleOf). Wine's oleacc has no Dynamic Annotation
// (IAccPropServices answers E_NOTIMPL) and tells most controls by their
// text in the role of a client area, so the window answers for itself.
#pragma once

#include <windows.h>

#include "form/layout.h"

namespace corvant::winshell {

// Makes `hwnd`, the table's `control`, answer for itself; an announced one
// (a status) tells a screen reader each text it is given. Called as soon as
// the control is made, before comctl32 subclasses it (a tooltip's tool): a
// subclass removed restores the procedure it found.
void MakeAccessible(HWND hwnd, const form::Control& control);

// The table's role in MSAA's words.
LONG MsaaRole(form::Role role);

}  // namespace corvant::winshell
