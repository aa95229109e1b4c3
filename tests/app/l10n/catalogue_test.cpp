// The four catalogue files agree with one another and with the texts the
// product must show verbatim.
#include <QRegularExpression>
#include <QStringList>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/l10n/locale_messages.h"

namespace qirvo::l10n {
namespace {

using Json = nlohmann::ordered_json;

const QStringList kTranslations = {"ja", "ru", "zh_CN"};

const Json& catalogue(const QString& locale) {
  static std::map<QString, Json> files;
  auto it = files.find(locale);
  if (it == files.end()) {
    const QByteArray bytes = catalogueJson(locale);
    it = files.emplace(locale, Json::parse(bytes.begin(), bytes.end(), nullptr, false)).first;
  }
  return it->second;
}

// A message in the test's notation: literal text with {1}, {2} for the slots.
std::string notation(const Json& message) {
  if (message.is_string()) return message.get<std::string>();
  std::string out;
  for (const Json& piece : message) {
    out += piece.is_string() ? piece.get<std::string>() : "{" + std::to_string(piece.get<int>()) + "}";
  }
  return out;
}

std::string literalText(const Json& message) {
  if (message.is_string()) return message.get<std::string>();
  std::string out;
  for (const Json& piece : message) {
    if (piece.is_string()) out += piece.get<std::string>();
  }
  return out;
}

std::vector<int> slotsOf(const Json& message) {
  std::vector<int> out;
  if (message.is_array()) {
    for (const Json& piece : message) {
      if (piece.is_number()) out.push_back(piece.get<int>());
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> keysOf(const Json& table) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : table.items()) keys.push_back(key);
  return keys;
}

TEST(Catalogue, EveryLocaleHasTheSameSortedKeysAsEnglish) {
  const std::vector<std::string> english = keysOf(catalogue("en"));
  ASSERT_EQ(english.size(), 654u);
  // Byte order of these ASCII keys is code-point order: "_" and capitals before lower case.
  EXPECT_TRUE(std::is_sorted(english.begin(), english.end()));
  EXPECT_EQ(english.back(), "zh_CN");
  for (const QString& locale : kTranslations) {
    SCOPED_TRACE(locale.toStdString());
    ASSERT_TRUE(catalogue(locale).is_object());
    EXPECT_EQ(keysOf(catalogue(locale)), english);
  }
}

TEST(Catalogue, EveryMessageKeepsTheKindAndSlotsOfEnglish) {
  int parameterised = 0;
  for (const auto& [key, english] : catalogue("en").items()) {
    if (english.is_array()) ++parameterised;
    std::vector<int> englishSlots = slotsOf(english);
    // English names each of its arguments exactly once, from 1 upwards.
    for (size_t i = 0; i < englishSlots.size(); ++i) EXPECT_EQ(englishSlots[i], int(i) + 1) << key;
    for (const QString& locale : kTranslations) {
      const Json& translated = catalogue(locale).value(key, Json());
      EXPECT_EQ(translated.is_array(), english.is_array()) << locale.toStdString() << " " << key;
      EXPECT_EQ(slotsOf(translated), englishSlots) << locale.toStdString() << " " << key;
      EXPECT_FALSE(literalText(translated).empty() && englishSlots.empty()) << locale.toStdString() << " " << key;
    }
  }
  EXPECT_EQ(parameterised, 38);
}

TEST(Catalogue, ParameterisedKeysTakeTheirArguments) {
  const std::map<std::string, int> arity = {
      {"deleteMultipTip", 1}, {"deleteTip", 1}, {"details", 1}, {"emptyTip", 1}, {"existsTip", 1},
      {"forceUpdateMessage", 1}, {"installedPluginsEnabledCount", 1}, {"localPortOnlyNotice", 1},
      {"membershipExpireOn", 1}, {"networkConflictErrorHint", 1}, {"networkConflictInterfaceDetail", 1},
      {"networkConflictInterfaceMessage", 1}, {"networkConflictProxyDetail", 1},
      {"networkConflictProxyMessage", 1}, {"networkConflictRouteDetail", 1}, {"networkConflictRouteMessage", 1},
      {"newVersionDesc", 1}, {"nullTip", 1}, {"numberTip", 1}, {"pluginConfirmUninstallMessage", 1},
      {"pluginMaxValue", 1}, {"pluginMinValue", 1}, {"pluginRequiresAppVersion", 1}, {"portAutoSwitched", 2},
      {"portInUseMessage", 1}, {"portTip", 1}, {"qrLoginResolvedHint", 1}, {"rangeTip", 2},
      {"remainingDays", 1}, {"selectedCountTitle", 1}, {"urlTip", 1}, {"userExtraRulesImportLineError", 2},
      {"userExtraRulesImportSuccess", 2}, {"userExtraRulesRuleBlockedTarget", 1},
      {"userExtraRulesRuleBlockedType", 1}, {"userExtraRulesRuleCount", 1},
      {"userExtraRulesRuleUnsupportedType", 1}, {"userExtraRulesSummary", 2}};
  for (const auto& [key, english] : catalogue("en").items()) {
    auto it = arity.find(key);
    EXPECT_EQ(int(slotsOf(english).size()), it == arity.end() ? 0 : it->second) << key;
  }
}

// Texts whose exact form matters: appended pieces with their blank, case,
// line breaks, quotes, and the rows given for every language.
TEST(Catalogue, TextsGivenVerbatimAreExact) {
  struct Row {
    const char* key;
    const char* en;
    const char* ja;
    const char* ru;
    const char* zh;
  };
  const std::vector<Row> rows = {
      {"en", "English", "英語", "Английский", "英语"},
      {"ja", "Japanese", "日本語", "Японский", "日语"},
      {"ru", "Russian", "ロシア語", "Русский", "俄语"},
      {"zh_CN", "Simplified Chinese", "簡体字中国語", "Упрощенный китайский", "中文简体"},
      {"defaultText", "Default", "デフォルト", "По умолчанию", "默认"},
      {"portAutoSwitched", "Port {1} was in use, switched to {2}.", "ポート {1} が使用中のため、自動で {2} に切り替えました。",
       "Порт {1} занят, переключились на {2} автоматически.", "端口 {1} 被占用，已自动切换到 {2}。"},
      {"nullTip", "No {1} at the moment", "現在{1}はありません", "Сейчас {1} нет", "暂无{1}"},
      {"userExtraRulesImportLineError", "Line {1}: {2}", "{1} 行目：{2}", "Строка {1}: {2}", "第 {1} 行：{2}"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(notation(catalogue("en")[row.key]), row.en) << row.key;
    EXPECT_EQ(notation(catalogue("ja")[row.key]), row.ja) << row.key;
    EXPECT_EQ(notation(catalogue("ru")[row.key]), row.ru) << row.key;
    EXPECT_EQ(notation(catalogue("zh_CN")[row.key]), row.zh) << row.key;
  }

  const std::vector<std::pair<const char*, const char*>> english = {
      {"ago", " Ago"},
      {"entries", " entries"},
      {"tip", "tip"},
      {"proxies", "Servers"},
      {"dashboard", "Home"},
      {"me", "Me"},
      {"tun", "TUN"},
      {"allowLan", "AllowLan"},
      {"loginTipContent",
       "Login page has been opened in external browser.\n\nYou will be automatically returned to the app after login."},
      {"localPortOnlyNotice",
       "System proxy and TUN are both off. The app will not take over network traffic automatically.\nPoint your app "
       "to 127.0.0.1:{1} manually, or click the button on the right to restore."},
      {"pluginConfirmUninstallMessage", "Are you sure you want to uninstall \"{1}\"?"},
      {"userExtraRulesSummary", "{1} groups, {2} rules"},
      {"details", "{1} details"},
      {"userExtraRulesBatchInputExample", "Example input:\nDOMAIN-SUFFIX,example.com\nIP-CIDR,1.1.1.1/32,no-resolve"},
      {"userExtraRulesTypeDomainWildcardDesc", "Match domains with wildcards, such as *.example.com."},
      {"startupCoreSecurityBlockedSuggestion",
       "Recommended fix: restore and allow QirvoVPNCore.exe in Windows Security or your antivirus software, then "
       "restart the app. If the file was quarantined, extract or reinstall the app again."},
      {"networkConflictProxyMessage",
       "A possible proxy conflict was detected. If you use another VPN or network proxy service, fully close it and "
       "restart this app; otherwise, stable service cannot be guaranteed. Details: system proxy currently points to "
       "{1}. (If you have never used another VPN or network proxy service, ignore this notice and contact support.)"},
  };
  for (const auto& [key, text] : english) EXPECT_EQ(notation(catalogue("en")[key]), text) << key;
}

TEST(Catalogue, TranslationsAreWrittenInTheirOwnScript) {
  const std::map<QString, QRegularExpression> script = {
      {"ja", QRegularExpression("[\\x{3040}-\\x{30FF}\\x{4E00}-\\x{9FFF}]")},
      {"ru", QRegularExpression("[\\x{0400}-\\x{04FF}]")},
      {"zh_CN", QRegularExpression("[\\x{4E00}-\\x{9FFF}]")}};
  // Texts that are technical tokens in every language.
  const std::map<QString, std::set<std::string>> tokens = {
      {"ja", {"ipcidr", "tun", "url"}}, {"ru", {"ipcidr", "tun", "url"}}, {"zh_CN", {"url"}}};
  const QRegularExpression latin("[A-Za-z]");
  for (const QString& locale : kTranslations) {
    for (const auto& [key, message] : catalogue(locale).items()) {
      const QString text = QString::fromStdString(literalText(message));
      if (!text.contains(latin) || tokens.at(locale).contains(key)) continue;
      EXPECT_TRUE(text.contains(script.at(locale))) << locale.toStdString() << " " << key << ": "
                                                   << text.toStdString();
    }
  }
  // The TUN label reads "<text> (TUN)" in a language whose text is not TUN itself.
  EXPECT_NE(notation(catalogue("zh_CN")["tun"]), "TUN");
}

TEST(Catalogue, JapaneseAndChineseAreWrittenApart) {
  // Words both languages write alike; any other identical text is a copy.
  const std::set<std::string> shared = {"ago",  "columns", "content", "save", "seconds",
                                        "stop", "update",  "url",     "years"};
  std::set<std::string> identical;
  for (const auto& [key, message] : catalogue("ja").items()) {
    if (message == catalogue("zh_CN")[key]) identical.insert(key);
  }
  EXPECT_THAT(identical, testing::IsSubsetOf(shared));
}

TEST(Catalogue, AppendedPiecesKeepTheirLeadingBlank) {
  for (const QString& locale : QStringList{"en", "ja", "ru", "zh_CN"}) {
    for (const char* key : {"ago", "entries"}) {
      const std::string text = notation(catalogue(locale)[key]);
      EXPECT_TRUE(text.size() > 1 && text[0] == ' ' && text[1] != ' ') << locale.toStdString() << " " << key;
    }
  }
}

}  // namespace
}  // namespace qirvo::l10n
