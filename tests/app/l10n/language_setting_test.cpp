// The language page: rows, the check mark, and what a choice writes.
#include <QSignalSpy>
#include <optional>

#include <gtest/gtest.h>

#include "app/l10n/language_setting.h"
#include "app/l10n/message_lookup_testing.h"
#include "app/l10n/messages.h"

namespace qirvo::l10n {
namespace {

class LanguagePage : public testing::Test {
 protected:
  void SetUp() override {
    resetMessageLookupForTesting();
    Messages::load(Locale("en"));
  }
  void TearDown() override { resetMessageLookupForTesting(); }

  // A page over a store that keeps the value, as the config store does.
  std::unique_ptr<LanguageSetting> page(std::optional<QString> stored) {
    store = stored;
    auto model = std::make_unique<LanguageSetting>(
        stored,
        [this](const std::optional<QString>& value) {
          writes.push_back(value);
          store = value;
        },
        [this] { ++closes; });
    return model;
  }

  static QStringList column(const LanguageSetting& model, int role) {
    QStringList out;
    for (int row = 0; row < model.rowCount(); ++row) out << model.data(model.index(row), role).toString();
    return out;
  }

  std::optional<QString> store;
  std::vector<std::optional<QString>> writes;
  int closes = 0;
};

TEST_F(LanguagePage, RowsShowFlagsAndNamesInTheLanguageShown) {
  auto model = page(std::nullopt);
  EXPECT_EQ(column(*model, LanguageSetting::FlagRole), (QStringList{"🌐", "🇺🇸", "🇯🇵", "🇷🇺", "🇨🇳"}));
  EXPECT_EQ(column(*model, LanguageSetting::NameRole),
            (QStringList{"Default", "English", "Japanese", "Russian", "Simplified Chinese"}));
  EXPECT_EQ(model->title(), "Language");

  QSignalSpy names(model.get(), &LanguageSetting::dataChanged);
  Messages::load(Locale::withCountry("zh", "CN"));
  EXPECT_GE(names.count(), 1);
  EXPECT_EQ(column(*model, LanguageSetting::NameRole), (QStringList{"默认", "英语", "日语", "俄语", "中文简体"}));
  EXPECT_EQ(model->title(), "语言");
}

TEST_F(LanguagePage, TheStoredLocaleIsChecked) {
  struct Case {
    std::optional<QString> stored;
    std::optional<int> row;
  };
  const Case cases[] = {{std::nullopt, 0}, {"en", 1}, {"zh_CN", 4}, {"en_US", std::nullopt}, {"a_b_c_d", 0}};
  for (const Case& c : cases) {
    auto model = page(c.stored);
    EXPECT_EQ(model->selectedRow(), c.row) << c.stored.value_or("none").toStdString();
  }
}

TEST_F(LanguagePage, ChoosingWritesTheSettingAndClosesThePage) {
  auto model = page(std::nullopt);
  model->select(2);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes.back(), "ja");
  EXPECT_EQ(closes, 1);

  model->setStoredLocale(store);  // the watch on the setting
  EXPECT_EQ(model->selectedRow(), 2);
  model->select(2);  // the checked row: the page closes, nothing is written
  EXPECT_EQ(writes.size(), 1u);
  EXPECT_EQ(closes, 2);

  model->select(0);  // back to following the system
  EXPECT_EQ(writes.back(), std::nullopt);
  EXPECT_EQ(closes, 3);
}

TEST(LocaleFromString, SplitsTheStoredText) {
  EXPECT_EQ(localeFromString(std::nullopt), std::nullopt);
  EXPECT_EQ(localeFromString(QString("ja")), Locale("ja"));
  EXPECT_EQ(localeFromString(QString("zh_CN")), Locale::withCountry("zh", "CN"));
  EXPECT_EQ(localeFromString(QString("zh_Hans_CN")), Locale("zh", "Hans", "CN"));
  EXPECT_EQ(localeFromString(QString("a_b_c_d")), std::nullopt);
}

}  // namespace
}  // namespace qirvo::l10n
