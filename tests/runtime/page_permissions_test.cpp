/*
 * Checks which calls a page may make, judged by command name, window label and origin, and which
 * addresses it may open. Own commands need only the right origin, while plugin commands also need
 * a grant and the main window.
 */
#include "runtime/page_permissions.h"

#include <gtest/gtest.h>

namespace kendrivel::runtime {
namespace {

const CallContext kMainPage{true, "main"};

TEST(PagePermissions, GrantTableHoldsEveryGrantedOperation) {
  // Pins the size of the grant table, so adding or removing a grant has to be matched by a
  // deliberate change here.
  EXPECT_EQ(granted_operation_count(), 116u);
}

TEST(PagePermissions, ChecksEachCallByNameWindowAndOrigin) {
  struct Case {
    const char* name;
    CallContext context;
    bool allowed;
  };
  const Case cases[] = {
      {"get_files", kMainPage, true},
      {"get_files", {true, "other"}, true},  // own commands run from any window of the page
      {"no_such_command", kMainPage, true},  // left for the dispatcher to answer "not found"
      {"get_files", {false, "main"}, false},
      {"plugin:window|inner_size", kMainPage, true},
      {"plugin:window|set_focus", kMainPage, false},
      {"plugin:window|inner_size", {true, "other"}, false},
      {"plugin:window|inner_size", {false, "main"}, false},
      {"plugin:log|log", kMainPage, false},
      {"plugin:", kMainPage, false},
  };
  for (const auto& c : cases) {
    auto result = check_command_permission(c.name, c.context);
    EXPECT_EQ(result.has_value(), c.allowed) << c.name << " from " << c.context.window_label;
    // Calling error() on a result that holds a value is undefined, so a wrongly allowed call is
    // reported only by the check above.
    if (!c.allowed && !result) {
      EXPECT_EQ(result.error().message(), std::string("Command ") + c.name + " not allowed by ACL");
    }
  }
}

TEST(PagePermissions, OnlyShellExecuteCarriesACommandScope) {
  EXPECT_EQ(check_command_permission("plugin:shell|execute", kMainPage)->command_scope, 1);
  EXPECT_FALSE(check_command_permission("plugin:dialog|open", kMainPage)->command_scope);
  EXPECT_EQ(check_command_permission("get_files", kMainPage)->kind, CommandKind::own);
}

TEST(PagePermissions, OpenerScopeAdmitsWebAndMailAddressesOnly) {
  for (const char* url : {"mailto:a@b.c", "tel:+123", "http://example.org/", "https://x"}) {
    EXPECT_TRUE(opener_url_allowed(url)) << url;
  }
  for (const char* url :
       {"file:///etc/passwd", "javascript:alert(1)", "HTTPS://x", "ftp://x", ""}) {
    EXPECT_FALSE(opener_url_allowed(url)) << url;
  }
}

}  // namespace
}  // namespace kendrivel::runtime
