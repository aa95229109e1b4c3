// The port-in-use dialog's model: the port from the core's error text and the
// texts in English and Chinese.
#include <gtest/gtest.h>

#include "app/l10n/messages.h"
#include "app/network/conflict/port_in_use_dialog_model.h"

namespace qirvo::network {
namespace {

TEST(PortInUseDialogModelTest, PortFromErrorText) {
  // The bracketed form has to be tried first. In "[::1]:7890" the first colon followed by digits
  // would give 1, while looking for "]:" finds 7890. Without a "]:" and digits the search falls
  // back to that first colon, so "12:30" gives 30 even though a real port comes later. With no
  // match, or an empty text, the result is "unknown".
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"mixed listener error: listen tcp 127.0.0.1:7890: bind: address already in use", "7890"},
      {"listen tcp [::1]:7890: bind: address already in use", "7890"},
      {"listen tcp [::]:7890: bind: address already in use", "7890"},
      {"time 12:30 listen tcp 127.0.0.1:7890: bind: address already in use", "30"},  // the first colon with digits
      {"bind: address already in use", "unknown"},
      {"listen tcp [::1]: bind: address already in use", "1"},  // no "]:" port: the first colon with digits
      {"", "unknown"},
  };
  // Streaming the text names the failing case, as all of them share one line.
  for (const auto& [text, port] : cases) EXPECT_EQ(portFromErrorText(QString::fromUtf8(text)), port) << text;
}

TEST(PortInUseDialogModelTest, LayoutAndEnglishTexts) {
  // The language is global state, so it is loaded before the model is built with its finished
  // texts.
  l10n::Messages::load(l10n::Locale("en"));
  const auto m = PortInUseDialogModel::fromErrorText("listen tcp 127.0.0.1:7890: bind: address already in use");
  EXPECT_EQ(m.port, "7890");
  EXPECT_EQ(m.width, 420);
  EXPECT_EQ(m.leadingIcon, 0xF02A0);
  EXPECT_EQ(m.title, "Port already in use");
  EXPECT_EQ(m.message, "Detected that port 7890 is in use by another process, possibly another proxy tool.");
  EXPECT_EQ(m.actionsTitle, "Suggested actions:");
  EXPECT_EQ(m.suggestions.toVector(), (std::vector<SuggestionRow>{{0xE16A, "Close other proxy tools"},
                                                                   {0xE514, "Restart the app"}}));
  EXPECT_EQ(m.noteIcon, 0xE33D);
  EXPECT_EQ(m.note, "VPN proxy may still work, but DNS service might be unavailable");
  EXPECT_EQ(m.primaryActionText, "Got it");
  // The port goes to the view as text because it can also be "unknown".
  EXPECT_EQ(m.toVariant().value("port").toString(), "7890");  // what the view gets
}

TEST(PortInUseDialogModelTest, AnUnknownPortInBothLanguages) {
  l10n::Messages::load(l10n::Locale("en"));
  EXPECT_EQ(PortInUseDialogModel::fromErrorText("bind: address already in use").message,
            "Detected that port unknown is in use by another process, possibly another proxy tool.");
  l10n::Messages::load(l10n::Locale::withCountry("zh", "CN"));
  const auto zh = PortInUseDialogModel::fromErrorText("bind: address already in use");
  EXPECT_EQ(zh.message, QString::fromUtf8("检测到端口 unknown 被其他进程占用，可能是其他代理工具。"));
  EXPECT_EQ(zh.title, QString::fromUtf8("端口已被占用"));
  // Puts English back, so tests that run later in the same process do not get Chinese texts.
  l10n::Messages::load(l10n::Locale("en"));
}

}  // namespace
}  // namespace qirvo::network
