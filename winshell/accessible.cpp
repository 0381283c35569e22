/*
 * Puts a window procedure in front of a control's own, so that a screen reader's WM_GETOBJECT is
 * answered with a wrapper round the system's accessible object, its name and role replaced.
 * MakeAccessible stores the old procedure and the control in FrontedWindows and installs
 * AccessibleProc, which asks Answer for a TableAccessible and passes the other messages on. Where
 * a step of Answer fails it gives 0, and the control's own procedure then handles the request.
 * FrontedWindows holds plain pointers to the controls, which must outlive their windows, and has
 * no lock, so its use must stay on one thread.
 */
#include "winshell/accessible.h"

#include <oleacc.h>

#include <string>
#include <type_traits>
#include <unordered_map>

#include "winshell/window.h"

#ifndef EVENT_OBJECT_LIVEREGIONCHANGED
// Defined only where the Windows headers in use lack the event.
#define EVENT_OBJECT_LIVEREGIONCHANGED 0x8019
#endif

namespace corvant::winshell {
namespace {

// oleacc (and the COM it needs) is loaded when a screen reader first asks:
// a window nobody reads starts as fast as before.
struct Oleacc {
  // decltype takes each signature from the headers without calling the function, so the program
  // gets no import of it. A null member means the function was not found.
  decltype(&LresultFromObject) lresultFromObject = nullptr;
  decltype(&CreateStdAccessibleObject) createStdAccessibleObject = nullptr;
  decltype(&SysAllocString) sysAllocString = nullptr;
  decltype(&CoInitializeEx) coInitializeEx = nullptr;
};

// The lookup runs once, at the first call, and its outcome is kept: after a failure later calls
// return null without trying again. The modules are never freed, because the stored pointers lead
// into them. Callers get all four functions or null, so they need not test each one.
const Oleacc* LoadedOleacc() {
  static const Oleacc loaded = [] {
    Oleacc o;
    const HMODULE oleacc = LoadLibraryW(L"oleacc.dll"), oleaut = LoadLibraryW(L"oleaut32.dll"),
                  ole = LoadLibraryW(L"ole32.dll");
    if (!oleacc || !oleaut || !ole) return o;
    // The target type is deduced from the member passed in, so nothing checks that a name and its
    // member belong together. Keep each pair matched when adding one.
    const auto find = [](HMODULE module, const char* name, auto& function) {
      function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(
          reinterpret_cast<void*>(GetProcAddress(module, name)));
    };
    find(oleacc, "LresultFromObject", o.lresultFromObject);
    find(oleacc, "CreateStdAccessibleObject", o.createStdAccessibleObject);
    find(oleaut, "SysAllocString", o.sysAllocString);
    find(ole, "CoInitializeEx", o.coInitializeEx);
    return o;
  }();
  const bool complete = loaded.lresultFromObject && loaded.createStdAccessibleObject &&
                        loaded.sysAllocString && loaded.coInitializeEx;
  return complete ? &loaded : nullptr;
}

// The first call measures and the second fills. The length is given, so no terminator is counted
// in n. Empty text returns early because MultiByteToWideChar treats a length of 0 as an error.
std::wstring FromUtf8(const std::string& text) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// Latin-1 codes are the first 256 of Unicode, so each byte becomes one character. The step through
// unsigned char matters where char is signed: byte 0xE9 would otherwise be widened to 0xFFE9
// instead of 0x00E9.
std::wstring FromLatin1(const std::string& text) {
  std::wstring out;
  for (const char ch : text) out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(ch)));
  return out;
}

// True when the caller means the control itself and not one of its parts. Only then do the table's
// name and role apply; questions about a part, such as an item in a list, go to the system's
// object.
bool IsSelf(const VARIANT& child) { return child.vt == VT_I4 && child.lVal == CHILDID_SELF; }

// The system's object for the control, its own name and role put in place:
// its state, value, place, children and actions stay the system's.
class TableAccessible final : public IAccessible {
 public:
  // Takes over the caller's reference to `system`, which the destructor releases. The control and
  // the function table are kept by reference and must outlive this object. The count starts at 1,
  // so whoever creates the object owns one reference and must release it.
  TableAccessible(IAccessible* system, HWND hwnd, const form::Control& control, const Oleacc& oleacc)
      : system_(system), hwnd_(hwnd), control_(control), oleacc_(oleacc) {}
  // A copy would release the same system object a second time.
  TableAccessible(const TableAccessible&) = delete;
  TableAccessible& operator=(const TableAccessible&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    // The three interfaces form one line of inheritance, so a single pointer serves for each of
    // them.
    if (riid == __uuidof(IUnknown) || riid == __uuidof(IDispatch) || riid == __uuidof(IAccessible)) {
      *out = static_cast<IAccessible*>(this);
      AddRef();
      return S_OK;
    }
    return system_->QueryInterface(riid, out);  // its window, its children's enumeration
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is taken from the decrement's result, not read again from refs_: another thread
    // may release in between, and after the delete the member is gone.
    const LONG left = InterlockedDecrement(&refs_);
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override { return system_->GetTypeInfoCount(n); }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT i, LCID lcid, ITypeInfo** info) override {
    return system_->GetTypeInfo(i, lcid, info);
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT n, LCID lcid, DISPID* ids) override {
    return system_->GetIDsOfNames(riid, names, n, lcid, ids);
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO* info, UINT* arg) override {
    return system_->Invoke(id, riid, lcid, flags, params, result, info, arg);
  }

  // For the control itself, an announced one is named by its window text at this moment and
  // another by the table. An empty name gives a null string and S_FALSE, which in MSAA means there
  // is none; a failed allocation gives E_OUTOFMEMORY. The caller frees the string.
  HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) override {
    if (!IsSelf(child)) return system_->get_accName(child, name);
    if (!name) return E_POINTER;
    // A status says the text it shows now.
    const std::wstring said = (control_.flags & form::kAnnounced)
                                  ? FromLatin1(form::AccessibleText(TextOf(hwnd_)))
                                  : FromUtf8(form::AccessibleOf(control_).name);
    *name = said.empty() ? nullptr : oleacc_.sysAllocString(said.c_str());
    return said.empty() ? S_FALSE : (*name ? S_OK : E_OUTOFMEMORY);
  }
  HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override {
    if (!IsSelf(child)) return system_->get_accRole(child, role);
    if (!role) return E_POINTER;
    role->vt = VT_I4;
    role->lVal = MsaaRole(form::AccessibleOf(control_).role);
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override { return system_->get_accParent(parent); }
  HRESULT STDMETHODCALLTYPE get_accChildCount(long* n) override { return system_->get_accChildCount(n); }
  HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** out) override {
    return system_->get_accChild(child, out);
  }
  HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override {
    return system_->get_accValue(child, value);
  }
  HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* text) override {
    return system_->get_accDescription(child, text);
  }
  HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) override {
    return system_->get_accState(child, state);
  }
  HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT child, BSTR* help) override { return system_->get_accHelp(child, help); }
  HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT child, long* topic) override {
    return system_->get_accHelpTopic(file, child, topic);
  }
  HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT child, BSTR* keys) override {
    return system_->get_accKeyboardShortcut(child, keys);
  }
  HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* focus) override { return system_->get_accFocus(focus); }
  HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* selection) override {
    return system_->get_accSelection(selection);
  }
  HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* action) override {
    return system_->get_accDefaultAction(child, action);
  }
  HRESULT STDMETHODCALLTYPE accSelect(long flags, VARIANT child) override { return system_->accSelect(flags, child); }
  HRESULT STDMETHODCALLTYPE accLocation(long* left, long* top, long* width, long* height, VARIANT child) override {
    return system_->accLocation(left, top, width, height, child);
  }
  HRESULT STDMETHODCALLTYPE accNavigate(long direction, VARIANT start, VARIANT* end) override {
    return system_->accNavigate(direction, start, end);
  }
  HRESULT STDMETHODCALLTYPE accHitTest(long x, long y, VARIANT* child) override {
    return system_->accHitTest(x, y, child);
  }
  HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override { return system_->accDoDefaultAction(child); }
  HRESULT STDMETHODCALLTYPE put_accName(VARIANT child, BSTR name) override { return system_->put_accName(child, name); }
  HRESULT STDMETHODCALLTYPE put_accValue(VARIANT child, BSTR value) override {
    return system_->put_accValue(child, value);
  }

 private:
  // Private, so the object can end only through Release and cannot be put on the stack.
  ~TableAccessible() { system_->Release(); }

  IAccessible* system_;
  HWND hwnd_;
  const form::Control& control_;
  const Oleacc& oleacc_;
  LONG refs_ = 1;
};

// The window itself is told as its frame (title and all), a control as
// its client area, as the system tells them.
LONG ObjectOf(const form::Control& control) {
  return control.kind == form::Kind::Form ? OBJID_WINDOW : OBJID_CLIENT;
}

// Returns 0 for "no answer from here", on which AccessibleProc lets the control's own procedure
// reply. Otherwise the value is what WM_GETOBJECT must return for the asker to reach the object.
LRESULT Answer(HWND hwnd, const form::Control& control, WPARAM wp, LPARAM lp) {
  // Object identifiers are signed 32-bit numbers. OBJID_CLIENT is -4, which in a 64-bit lParam may
  // arrive as 0x00000000FFFFFFFC; cut to a LONG it is -4 again and compares equal.
  const LONG object = static_cast<LONG>(lp);
  if (object != ObjectOf(control)) return 0;
  const Oleacc* oleacc = LoadedOleacc();
  if (!oleacc) return 0;
  // Marshalling the answer needs COM on this thread; it stays for the thread.
  thread_local const bool com = SUCCEEDED(oleacc->coInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
  // A thread where COM already runs in the same mode gives S_FALSE, which counts as success. One
  // already in the multithreaded mode gives an error, and as the result is kept for the thread,
  // its requests go on to the control's own procedure.
  if (!com) return 0;
  IAccessible* system = nullptr;
  if (FAILED(oleacc->createStdAccessibleObject(hwnd, object, __uuidof(IAccessible),
                                               reinterpret_cast<void**>(&system))) || !system)
    return 0;
  auto* told = new TableAccessible(system, hwnd, control, *oleacc);
  // LresultFromObject takes the references it needs, so the one from construction is released
  // right after, whether the call worked or not. If nothing else holds the object, that release
  // deletes it and the system's object with it.
  const LRESULT answer = oleacc->lresultFromObject(__uuidof(IAccessible), wp, told);
  told->Release();
  // A failure comes back as a negative error code; it is turned into 0 so that it is not handed
  // out as an answer.
  return answer > 0 ? answer : 0;
}

// Each control's own procedure and its row of the table. A procedure put
// in front of the control's, not comctl32's SetWindowSubclass: that one
// looks its chain up in the window's properties on every message, a trip
// to the server each under Wine, which made the first paint 30 ms later.
struct Fronted {
  WNDPROC own;
  const form::Control* control;
};
// Filled by MakeAccessible and emptied at WM_NCDESTROY. Windows may give a destroyed window's
// handle to a new one, which must not find the old entry.
std::unordered_map<HWND, Fronted> FrontedWindows;

LRESULT CALLBACK AccessibleProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  const auto found = FrontedWindows.find(hwnd);
  if (found == FrontedWindows.end()) return DefWindowProcW(hwnd, msg, wp, lp);
  // A copy, because the entry may be erased below and the control's own procedure may cause others
  // to be added or removed while it runs.
  const Fronted fronted = found->second;
  const form::Control& control = *fronted.control;
  if (msg == WM_GETOBJECT) {
    if (const LRESULT answer = Answer(hwnd, control, wp, lp)) return answer;
  } else if (msg == WM_NCDESTROY) {
    // This is the last message a window gets. The entry goes first, and the copy still leads the
    // message to the control's own procedure.
    FrontedWindows.erase(found);
  } else if (msg == WM_SETTEXT && (control.flags & form::kAnnounced)) {
    // The text is set before the events are sent, because a reader answers them by asking for the
    // name, which get_accName reads from the window.
    const LRESULT done = CallWindowProcW(fronted.own, hwnd, msg, wp, lp);
    // Told each time, though the words be the same: a new outcome that reads alike.
    NotifyWinEvent(EVENT_OBJECT_NAMECHANGE, hwnd, OBJID_CLIENT, CHILDID_SELF);
    NotifyWinEvent(EVENT_OBJECT_LIVEREGIONCHANGED, hwnd, OBJID_CLIENT, CHILDID_SELF);
    return done;
  }
  // CallWindowProcW is needed instead of a direct call: what GetWindowLongPtrW returned may be a
  // special handle and not the address of a function.
  return CallWindowProcW(fronted.own, hwnd, msg, wp, lp);
}

}  // namespace

// The entry is stored before the procedure is switched, since AccessibleProc sends messages for an
// unknown window to DefWindowProcW, past the control's own procedure. Call it once per window: a
// second call would store AccessibleProc as the window's own procedure, and it would then call
// itself without end.
void MakeAccessible(HWND hwnd, const form::Control& control) {
  FrontedWindows[hwnd] = {reinterpret_cast<WNDPROC>(GetWindowLongPtrW(hwnd, GWLP_WNDPROC)), &control};
  SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(AccessibleProc));
}

LONG MsaaRole(form::Role role) {
  switch (role) {
    case form::Role::Window: return ROLE_SYSTEM_WINDOW;
    case form::Role::Pane: return ROLE_SYSTEM_PANE;
    case form::Role::Label: return ROLE_SYSTEM_STATICTEXT;
    case form::Role::Image: return ROLE_SYSTEM_GRAPHIC;
    case form::Role::Button: return ROLE_SYSTEM_PUSHBUTTON;
    case form::Role::RadioButton: return ROLE_SYSTEM_RADIOBUTTON;
    case form::Role::ComboBox: return ROLE_SYSTEM_COMBOBOX;
    case form::Role::Grouping: return ROLE_SYSTEM_GROUPING;
    case form::Role::Text: return ROLE_SYSTEM_TEXT;
    case form::Role::StatusBar: return ROLE_SYSTEM_STATUSBAR;
  }
  // Reached only by a value that has no case above; such a control is told as a plain pane.
  return ROLE_SYSTEM_PANE;
}

}  // namespace corvant::winshell
