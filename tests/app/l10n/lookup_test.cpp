// Name matching, registration, loading and lookup of the catalogue.
#include <QString>
#include <optional>

#include <gtest/gtest.h>

#include "app/l10n/locale_messages.h"
#include "app/l10n/locale_resolution.h"
#include "app/l10n/message_lookup.h"
#include "app/l10n/message_lookup_testing.h"
#include "app/l10n/messages.h"

namespace qirvo::l10n {
namespace {

class Lookup : public testing::Test {
 protected:
  void SetUp() override { resetMessageLookupForTesting(); }
  void TearDown() override { resetMessageLookupForTesting(); }
};

TEST(LocaleNames, CanonicalFormsAndMatchingAgainstTheCatalogue) {
  struct Case {
    QString name;
    QString canonical;
    std::optional<QString> match;
  };
  const Case cases[] = {
      {"en_US", "en_US", "en"}, {"EN", "EN", "en"},         {"ja_JP", "ja_JP", "ja"},
      {"zh-cn", "zh_CN", "zh_CN"}, {"zh_cn", "zh_CN", "zh_CN"}, {"zh_CN", "zh_CN", "zh_CN"},
      {"zh", "zh", std::nullopt},  {"zh_TW", "zh_TW", std::nullopt}, {"zh_Hans_CN", "zh_Hans_CN", std::nullopt},
      {"ru-ru", "ru_RU", "ru"},    {"fil-ph", "fil_PH", std::nullopt}, {"de", "de", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(canonicalLocaleName(c.name), c.canonical) << c.name.toStdString();
    EXPECT_EQ(matchLocaleName(c.name, catalogueLocaleNames()), c.match) << c.name.toStdString();
  }
  EXPECT_EQ(languagePart("EN"), "en");
  EXPECT_EQ(languagePart("fil_PH"), "fil");
  EXPECT_EQ(languagePart("english"), std::nullopt);
  EXPECT_EQ(matchLocaleName("xx", {"en"}, QString("xx")), "xx");
}

TEST_F(Lookup, EveryTextIsEnglishBeforeTheFirstLoad) {
  EXPECT_EQ(Messages().copy(), "Copy");
  EXPECT_EQ(Messages().portAutoSwitched(7890, 7891), "Port 7890 was in use, switched to 7891.");
  EXPECT_EQ(lookupMessage("dashboard"), "dashboard");
  EXPECT_EQ(Messages::current(), nullptr);
  EXPECT_TRUE(registeredLocaleNamesForTesting().isEmpty());
}

TEST_F(Lookup, InitializeRegistersOnlyCatalogueLocales) {
  EXPECT_FALSE(initializeMessages("de_DE"));
  EXPECT_TRUE(registeredLocaleNamesForTesting().isEmpty());  // no registry for a failed match
  EXPECT_TRUE(initializeMessages("zh-cn"));
  EXPECT_TRUE(initializeMessages("zh_CN"));
  EXPECT_EQ(registeredLocaleNamesForTesting(), QStringList{"zh_CN"});
}

TEST_F(Lookup, LoadingEnglishWithACountryReachesTheEnglishTable) {
  Messages::load(Locale::withCountry("en", "US"));
  EXPECT_EQ(currentLocaleName(), "en_US");
  EXPECT_NE(Messages::current(), nullptr);
  EXPECT_EQ(registeredLocaleNamesForTesting(), QStringList{"en"});
  EXPECT_EQ(lookupMessage("dashboard"), "Home");  // by the text itself
  EXPECT_EQ(lookupMessage("Not a key at all"), "Not a key at all");
}

TEST_F(Lookup, DirectLoadsOfUnsupportedChineseLocalesShowEnglish) {
  for (const Locale& locale : {Locale::withCountry("zh", "TW"), Locale("zh", "Hans", "CN")}) {
    EXPECT_EQ(loadHeadlessLocale(std::nullopt, locale), locale);
    EXPECT_EQ(Messages().copy(), "Copy") << locale.toString().toStdString();
  }
  // The crash page loads the same system locale as it is, since its language is supported.
  EXPECT_EQ(systemLocaleMessages(Locale::withCountry("zh", "TW")), Locale::withCountry("zh", "TW"));
  EXPECT_EQ(Messages().copy(), "Copy");
  loadHeadlessLocale(QString("ru"), Locale::withCountry("zh", "TW"));  // a stored language wins
  EXPECT_EQ(Messages().copy(), "Копировать");
  // The main window resolves the same system locales to the Chinese table.
  LocalizationScope scope([] { return QList<Locale>{Locale::withCountry("zh", "TW")}; });
  EXPECT_EQ(scope.apply(std::nullopt), Locale::withCountry("zh", "CN"));
  EXPECT_EQ(Messages().copy(), "复制");
}

TEST_F(Lookup, AFailedLoadStillReplacesTheCurrentName) {
  Messages::load(Locale("ja"));
  EXPECT_EQ(Messages().copy(), "コピー");
  Messages::load(Locale("de"));
  EXPECT_EQ(currentLocaleName(), "de");
  EXPECT_EQ(Messages().copy(), "Copy");
  EXPECT_EQ(lookupMessage("dashboard"), "dashboard");
}

TEST_F(Lookup, LoadingTwiceKeepsOneEntryAndOneTable) {
  Messages::load(Locale("ru"));
  const LocaleMessages* table = findExactMessages("ru");
  Messages::load(Locale("ru"));
  EXPECT_EQ(registeredLocaleNamesForTesting(), QStringList{"ru"});
  EXPECT_EQ(findExactMessages("ru"), table);
  EXPECT_EQ(findExactMessages("ru_RU"), nullptr);
}

TEST_F(Lookup, KeysFallBackToTheGivenDefault) {
  Messages::load(Locale("ja"));
  EXPECT_EQ(lookupMessage("Fallback", "noSuchKey"), "Fallback");
  EXPECT_EQ(lookupMessage("dashboard", ""), "ホーム");  // an empty key looks up the text
  EXPECT_EQ(lookupMessage("重试"), "重试");             // fixed texts pass unchanged
  EXPECT_EQ(lookupMessage("Copy", "copy", {1, 2}), "コピー");  // a simple message ignores arguments
  EXPECT_EQ(lookupMessage("en"), "英語");
}

// Each language puts the arguments where its grammar wants them; they stay in order.
TEST_F(Lookup, ArgumentsGoWhereEachLanguagePutsThem) {
  struct Row {
    const char* locale;
    QString portSwitched;
    QString lineError;
    QString summary;
  };
  const Row rows[] = {
      {"en", "Port 7890 was in use, switched to 7891.", "Line 12: bad rule", "3 groups, 40 rules"},
      {"ja", "ポート 7890 が使用中のため、自動で 7891 に切り替えました。", "12 行目：bad rule", "3 グループ、40 件のルール"},
      {"ru", "Порт 7890 занят, переключились на 7891 автоматически.", "Строка 12: bad rule", "Групп: 3, правил: 40"},
      {"zh_CN", "端口 7890 被占用，已自动切换到 7891。", "第 12 行：bad rule", "3 个规则组，40 条规则"},
  };
  for (const Row& row : rows) {
    Messages::load(*localeFromString(QString(row.locale)));
    const Messages m;
    EXPECT_EQ(m.portAutoSwitched(7890, 7891), row.portSwitched) << row.locale;
    EXPECT_EQ(m.userExtraRulesImportLineError(12, "bad rule"), row.lineError) << row.locale;
    EXPECT_EQ(m.userExtraRulesSummary(3, 40), row.summary) << row.locale;
  }
  Messages::load(Locale("en"));
  EXPECT_EQ(Messages().pluginConfirmUninstallMessage("Ad Block"), "Are you sure you want to uninstall \"Ad Block\"?");
  EXPECT_EQ(Messages().pluginMinValue(2.5), "Minimum value is 2.5");
}

TEST_F(Lookup, ResourceUpdateLabelShowsTheCountsOnlyWhenKnown) {
  EXPECT_EQ(checkResourceUpdateLabel(3, 12), "Check Resource Update 3/12");
  EXPECT_EQ(checkResourceUpdateLabel(0, 5), "Check Resource Update 0/5");
  EXPECT_EQ(checkResourceUpdateLabel(3, std::nullopt), "Check Resource Update");
  EXPECT_EQ(checkResourceUpdateLabel(3, 0), "Check Resource Update");
  EXPECT_EQ(checkResourceUpdateLabel(std::nullopt, 5), "Check Resource Update");
  Messages::load(Locale("ja"));
  EXPECT_EQ(checkResourceUpdateLabel(1, 2), "リソースの更新を確認 1/2");
}

TEST(Locales, NamesSupportAndResolution) {
  EXPECT_EQ(localeName(Locale::withCountry("en", "")), "en");
  EXPECT_EQ(localeName(Locale("zh", "Hans", "CN")), "zh_Hans_CN");
  EXPECT_EQ(Locale::fromTag(u"zh-Hant-TW"), Locale("zh", "Hant", "TW"));
  EXPECT_EQ(Locale::fromTag(u"iw_IL.UTF-8"), Locale::withCountry("he", "IL"));

  EXPECT_TRUE(MessagesDelegate::isSupported(Locale::withCountry("zh", "TW")));
  EXPECT_FALSE(MessagesDelegate::isSupported(Locale("de")));
  EXPECT_EQ(resolveSystemLocale(Locale::withCountry("ja", "JP")), Locale::withCountry("ja", "JP"));
  EXPECT_EQ(resolveSystemLocale(Locale::withCountry("de", "DE")), Locale("en"));

  struct Case {
    QList<Locale> preferred;
    Locale resolved;
  };
  const Case cases[] = {
      {{Locale("zh", "Hans", "CN")}, Locale::withCountry("zh", "CN")},
      {{Locale::withCountry("zh", "TW")}, Locale::withCountry("zh", "CN")},
      {{Locale::withCountry("en", "US")}, Locale("en")},
      {{Locale("de"), Locale::withCountry("ru", "RU")}, Locale("ru")},
      {{Locale::withCountry("en", "GB"), Locale::withCountry("zh", "CN")}, Locale("en")},
      {{Locale("de"), Locale("fr")}, Locale("en")},
      {{}, Locale("en")},
  };
  for (const Case& c : cases) EXPECT_EQ(resolveLocale(c.preferred, supportedLocales()), c.resolved);
}

TEST_F(Lookup, TheMainWindowLoadsOnlyWhenTheResolvedLocaleChanges) {
  int loads = 0;
  const int listener = addMessagesListener([&loads] { ++loads; });
  LocalizationScope scope([] { return QList<Locale>{Locale::withCountry("ru", "RU")}; });
  scope.apply(std::nullopt);
  EXPECT_EQ(Messages().copy(), "Копировать");
  scope.apply(Locale("ru"));  // the setting names the language already shown
  EXPECT_EQ(loads, 1);
  scope.apply(Locale::withCountry("en", "US"));  // a stored en_US still shows English
  EXPECT_EQ(currentLocaleName(), "en");
  EXPECT_EQ(loads, 2);
  removeMessagesListener(listener);
}

}  // namespace
}  // namespace qirvo::l10n
