// The pure pieces of the web login: the reload series, the snapshot reader and
// its verdict, the TV result decoding, the write-back script's literals, the
// log forms of addresses and page texts.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include "app/account/web/web_login_content.h"
#include "app/shell/sensitive/sensitive_value.h"

namespace qirvo::account {
namespace {

using D = WebLoginRecoveryDecision;

// The policy counts blank checks in a row. The first three give a reload, later ones give a
// failure without raising the count, and one check with content sets it back to 0, so the next
// blank page starts a full series.
TEST(WebLoginRecoveryPolicy, ThreeReloadsInARowThenFailureAndContentResets) {
  WebLoginRecoveryPolicy p;
  EXPECT_EQ(p.decide(false), D::reload);
  EXPECT_EQ(p.decide(false), D::reload);
  EXPECT_EQ(p.decide(false), D::reload);
  EXPECT_EQ(p.reloadCount, 3);
  EXPECT_EQ(p.decide(false), D::showFailure);
  EXPECT_EQ(p.decide(false), D::showFailure);
  EXPECT_EQ(p.decide(true), D::none);
  EXPECT_EQ(p.reloadCount, 0);
  EXPECT_EQ(p.decide(false), D::reload);
  EXPECT_EQ(p.reloadCount, 1);
}

// The limit applies to the kept text, not the result: 2000 characters pass unchanged, while 2001
// become the first 2000 plus a 14-character marker, 2014 in all.
TEST(WebLoginText, CutsPast2000) {
  const QString at(2000, QLatin1Char('a'));
  EXPECT_EQ(cutWebLoginText(at), at);
  EXPECT_EQ(cutWebLoginText(at + QLatin1Char('b')), at + QStringLiteral("...(truncated)"));
}

TEST(WebLoginText, UrlsInTheLogCarryNoToken) {
  // With encryption of sensitive values off, the token must still be missing from the log form,
  // while the harmless x=1 stays readable.
  shell::setSensitiveEncryptEnabled(false);
  const QString logged = webLoginUrlForLog(QStringLiteral("qirvo:///login?token=A%2BB&x=1"));
  EXPECT_FALSE(logged.contains(QLatin1String("A%2BB")));
  EXPECT_TRUE(logged.contains(QLatin1String("x=1")));
}

// The rows below fill this by position, so reordering the fields would silently change their
// meaning. The name becomes part of the test's name and must be unique, with letters and digits
// only.
struct ContentRow {
  const char* name;
  int bodyHtml, bodyText, bodyW, bodyH, rootText, rootW, rootH, visible;
  bool ok;
};

class SnapshotVerdict : public ::testing::TestWithParam<ContentRow> {};

TEST_P(SnapshotVerdict, Decides) {
  const ContentRow& r = GetParam();
  WebLoginPageSnapshot s;
  s.bodyHtmlLength = r.bodyHtml;
  s.bodyTextLength = r.bodyText;
  s.bodyWidth = r.bodyW;
  s.bodyHeight = r.bodyH;
  s.rootTextLength = r.rootText;
  s.rootWidth = r.rootW;
  s.rootHeight = r.rootH;
  s.visibleElementCount = r.visible;
  EXPECT_EQ(s.contentOk(), r.ok);
}

// Empty HTML fails whatever else is there. Otherwise three visible elements are enough by
// themselves, or a box with both sides above zero together with text, in the body or in the root.
// So 2 visible with text but no box fails, while 3 visible with neither passes.
INSTANTIATE_TEST_SUITE_P(
    Rows, SnapshotVerdict,
    ::testing::Values(ContentRow{"textWithoutBox2Visible", 50, 10, 0, 0, 0, 0, 0, 2, false},
                      ContentRow{"noTextNoBox3Visible", 50, 0, 0, 0, 0, 0, 0, 3, true},
                      ContentRow{"3VisibleButEmptyHtml", 0, 0, 0, 0, 0, 0, 0, 3, false},
                      ContentRow{"bodyBoxAndText", 1, 1, 1, 1, 0, 0, 0, 0, true},
                      ContentRow{"bodyWidthOnly", 10, 5, 10, 0, 0, 0, 0, 0, false},
                      ContentRow{"rootBoxAndRootText", 10, 0, 0, 0, 4, 5, 5, 0, true},
                      ContentRow{"rootHeightOnly", 10, 0, 0, 0, 4, 0, 5, 0, false},
                      ContentRow{"boxWithoutText", 10, 0, 100, 100, 0, 0, 0, 2, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WebLoginSnapshotReader, ReadsTolerantly) {
  // Each odd field has one expected reading: the string "12" gives 12, 3.6 rounds to 4, "x" falls
  // back to 0, and an error that is an object is kept as its compact JSON.
  const QString object = QStringLiteral(
      R"({"readyState":"complete","title":"T %1","bodyHtmlLength":"12","bodyTextLength":3.6,"bodyRect":[1,2],)"
      R"("rootSelector":"#app","rootRect":{"width":"7","height":8},"visibleElementCount":"x",)"
      R"("devicePixelRatio":"1.5","recentErrors":["e1",{"a":1}]})");
  // Quoted: the web view's JSON string literal of the object.
  const QString quoted = QString::fromUtf8(QJsonDocument(QJsonArray{object}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
  // A web view may hand back the object's text itself or that text wrapped in a JSON string, and
  // both must give the same snapshot.
  for (const QString& result : {object, quoted}) {
    const WebLoginPageSnapshot s = readWebLoginPageSnapshot(result);
    EXPECT_EQ(s.readyState, QStringLiteral("complete"));
    EXPECT_EQ(s.bodyHtmlLength, 12);
    EXPECT_EQ(s.bodyTextLength, 4);
    EXPECT_EQ(s.bodyWidth, 0);  // a rect that is not an object
    EXPECT_EQ(s.bodyHeight, 0);
    EXPECT_EQ(s.rootWidth, 7);
    EXPECT_EQ(s.rootHeight, 8);
    EXPECT_EQ(s.visibleElementCount, 0);
    EXPECT_DOUBLE_EQ(s.devicePixelRatio, 1.5);
    EXPECT_EQ(s.recentErrors, (QStringList{QStringLiteral("e1"), QStringLiteral(R"({"a":1})")}));
    // Page text with an argument marker stays as it came.
    EXPECT_TRUE(s.text().startsWith(QStringLiteral("readyState=complete title=\"T %1\" html=12 text=4 children=0 body=0x0")));
    EXPECT_TRUE(s.text().endsWith(QStringLiteral("dpr=1.50 visible=0 errors=2 href=")));
  }
  // A result that holds no object must throw. Returning a snapshot of zeros instead would look
  // like a blank page to the verdict and cost a reload.
  for (const char* bad : {"[1,2]", "\"[1]\"", "", "null", "nope"})
    EXPECT_THROW(readWebLoginPageSnapshot(QString::fromUtf8(bad)), std::runtime_error) << bad;
}

// Each recent error goes through the same cut as other page text: 2500 characters come out as 2000
// plus the marker.
TEST(WebLoginSnapshotReader, CutsLongErrors) {
  const QString big(2500, QLatin1Char('e'));
  const WebLoginPageSnapshot s = readWebLoginPageSnapshot(QStringLiteral(R"({"recentErrors":[")") + big + QStringLiteral(R"("]})"));
  ASSERT_EQ(s.recentErrors.size(), 1);
  EXPECT_EQ(s.recentErrors[0].size(), 2000 + QStringLiteral("...(truncated)").size());
}

TEST(TvScriptResult, AQuotedResultIsOneJsonLiteral) {
  // {"value":"a\\\"b"}: the page's value is a\"b. Replacing \" then \\ would
  // break it; decoding the literal once keeps it.
  const QString object = QStringLiteral(R"({"value":"a\\\"b","tag":"INPUT"})");
  // A JSON document here needs an array or object at its root, so the string is wrapped in an
  // array and the two brackets are then stripped, leaving the bare string literal.
  const QString quoted = QString::fromUtf8(QJsonDocument(QJsonArray{object}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
  for (const QString& result : {object, quoted}) {
    const QJsonObject o = decodeTvScriptResult(result);
    EXPECT_EQ(o.value(QLatin1String("value")).toString(), QStringLiteral("a\\\"b"));
    EXPECT_EQ(o.value(QLatin1String("tag")).toString(), QStringLiteral("INPUT"));
  }
  // Unlike the snapshot reader, this decoder does not throw on a result that is not an object; the
  // caller gets an empty object.
  EXPECT_TRUE(decodeTvScriptResult(QStringLiteral("[1]")).isEmpty());
  EXPECT_TRUE(decodeTvScriptResult(QStringLiteral("true")).isEmpty());
  EXPECT_TRUE(decodeTvScriptResult(QStringLiteral("\"x\"")).isEmpty());
}

TEST(TvWriteBack, PageTextsAreLiteralsOnly) {
  // Holds what could end a script string early: a quote, a backslash and the two Unicode line
  // separators, which older JavaScript engines treat as line ends inside a literal.
  const QString text = QStringLiteral("a\"b\\c") + QChar(0x2028) + QStringLiteral("d') ; alert(1); //") + QChar(0x2029);
  const QString id = QStringLiteral("em\"ail</script>");
  const QString script = tvWriteBackScript(id, text);
  EXPECT_FALSE(script.contains(QChar(0x2028)));
  EXPECT_FALSE(script.contains(QChar(0x2029)));
  EXPECT_TRUE(script.contains(QStringLiteral(R"("a\"b\\c\u2028d') ; alert(1); //\u2029")")));
  // The element's id comes from the page as well, so it needs the same escaping as the text.
  EXPECT_TRUE(script.contains(QStringLiteral(R"(getElementById("em\"ail</script>"))")));
  // Setting a field's value from a script fires no events, so the script must send them itself.
  // They bubble so that handlers on parent elements also notice the new value.
  EXPECT_TRUE(script.contains(QStringLiteral("new Event('input',{bubbles:true})")));
  EXPECT_TRUE(script.contains(QStringLiteral("new Event('change',{bubbles:true})")));
}

// Looks for one known word in each script, which an empty or mixed-up resource would lack.
TEST(WebLoginScripts, AreResources) {
  EXPECT_TRUE(webLoginDiagnosticsScript().contains(QLatin1String("__qirvoWebLoginDiagnosticsInstalled")));
  EXPECT_TRUE(webLoginSnapshotScript().contains(QLatin1String("visibleElementCount")));
  EXPECT_TRUE(webLoginTvNavigationScript().contains(QLatin1String("__tvDpadInjected")));
  EXPECT_TRUE(webLoginChannelShimScript().contains(QLatin1String("QirvoInAppBrowser")));
}

}  // namespace
}  // namespace qirvo::account
