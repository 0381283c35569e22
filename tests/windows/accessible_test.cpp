// What a screen reader is told of the Win32 window under Wine, read as one
// reads it, through MSAA: each control's object from AccessibleObjectFromWindow
// and the message bar's changes from WinEvents, against the name and role
// the layout table gives each control (form::AccessibleOf), the list the Qt
// window's AT-SPI check reads too.
#include <windows.h>

#include <oleacc.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "form/layout.h"
#include "winshell/roles.h"
#include "winshell/window.h"

namespace corvant::winshell {
namespace {

// MSAA's word for each of the table's roles: the window as its frame, the
// rest as the system's own controls of that kind are told.
LONG RoleInMsaa(form::Role role) {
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
  return -1;
}

std::wstring FromUtf8(const std::string& text) {
  std::wstring out(text.size() + 1, L'\0');
  out.resize(static_cast<std::size_t>(
      MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), static_cast<int>(out.size())) - 1));
  return out;
}

struct Told {
  bool found = false;
  std::wstring name;
  LONG role = -1;
};

Told Ask(IAccessible* object, const VARIANT& child) {
  Told told;
  if (!object) return told;
  told.found = true;
  BSTR name = nullptr;
  if (object->get_accName(child, &name) == S_OK && name) told.name = name;
  SysFreeString(name);
  VARIANT role;
  VariantInit(&role);
  if (object->get_accRole(child, &role) == S_OK && role.vt == VT_I4) told.role = role.lVal;
  VariantClear(&role);
  object->Release();
  return told;
}

VARIANT Self() {
  VARIANT self;
  VariantInit(&self);
  self.vt = VT_I4;
  self.lVal = CHILDID_SELF;
  return self;
}

// What the system hands a screen reader for the window or a control of it.
Told TellOf(HWND hwnd, LONG object) {
  IAccessible* accessible = nullptr;
  AccessibleObjectFromWindow(hwnd, static_cast<DWORD>(object), __uuidof(IAccessible),
                             reinterpret_cast<void**>(&accessible));
  return Ask(accessible, Self());
}

struct Event {
  DWORD event;
  HWND hwnd;
  LONG object, child;
};
std::vector<Event> Events;

void CALLBACK OnEvent(HWINEVENTHOOK, DWORD event, HWND hwnd, LONG object, LONG child, DWORD, DWORD) {
  Events.push_back({event, hwnd, object, child});
}

class AccessibleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    window_ = std::make_unique<Window>(GetModuleHandleW(nullptr));
    window_->Present(SW_SHOWNORMAL);
  }
  static void TearDownTestSuite() {
    window_.reset();
    CoUninitialize();
  }
  static inline std::unique_ptr<Window> window_;
};

TEST_F(AccessibleTest, EveryControlIsToldByTheNameAndRoleTheTableGivesIt) {
  for (const form::Control& c : form::Layout()) {
    const form::Accessible expected = form::AccessibleOf(c);
    const Told told = TellOf(window_->Control(c.name), c.kind == form::Kind::Form ? OBJID_WINDOW : OBJID_CLIENT);
    ASSERT_TRUE(told.found) << c.name << ": no accessible object";
    EXPECT_EQ(told.name, FromUtf8(expected.name)) << c.name;
    EXPECT_EQ(told.role, RoleInMsaa(expected.role)) << c.name << " as " << form::RoleName(expected.role);
  }
}

// The bar says each text it is given, told as a change of its name and of
// a live region, the same words again too.
TEST_F(AccessibleTest, TheMessageBarTellsEachTextItShows) {
  const form::Control* bar = nullptr;
  for (const form::Control& c : form::Layout())
    if (c.flags & form::kAnnounced) bar = &c;
  ASSERT_NE(bar, nullptr);
  HWND hwnd = window_->Control(bar->name);
  Win32Caption caption(hwnd);  // as the form sets it
  const HWINEVENTHOOK hook = SetWinEventHook(EVENT_OBJECT_NAMECHANGE, 0x8019 /* live region */, nullptr,
                                             OnEvent, GetCurrentProcessId(), 0, WINEVENT_OUTOFCONTEXT);
  ASSERT_NE(hook, nullptr);
  const struct {
    const char* shown;
    const wchar_t* said;
  } cases[] = {{"TIMED OUT", L"TIMED OUT"}, {"TIMED OUT", L"TIMED OUT"}, {"  OK  ", L"OK"}, {"", L""}};
  for (const auto& c : cases) {
    Events.clear();
    caption.SetCaption(c.shown);
    std::vector<DWORD> told;
    for (int i = 0; i < 200 && told.size() < 2; ++i) {
      window_->ProcessEvents(10);
      for (const Event& e : Events)
        if (e.hwnd == hwnd && e.object == OBJID_CLIENT &&
            (e.event == EVENT_OBJECT_NAMECHANGE || e.event == 0x8019)) {
          IAccessible* source = nullptr;
          VARIANT child;
          VariantInit(&child);
          ASSERT_EQ(AccessibleObjectFromEvent(e.hwnd, static_cast<DWORD>(e.object), static_cast<DWORD>(e.child),
                                              &source, &child),
                    S_OK);
          const Told said = Ask(source, child);
          EXPECT_EQ(said.name, c.said) << c.shown;
          EXPECT_EQ(said.role, ROLE_SYSTEM_STATUSBAR) << c.shown;
          told.push_back(e.event);
        }
      Events.clear();
    }
    EXPECT_EQ(told, (std::vector<DWORD>{EVENT_OBJECT_NAMECHANGE, 0x8019})) << c.shown;
  }
  UnhookWinEvent(hook);
}

}  // namespace
}  // namespace corvant::winshell
