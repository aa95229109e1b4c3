#include "app/shell/sensitive/sensitive_value.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

#include "app/shell/sensitive/unsafe_box.h"
#include "tests/app/shell/qstring_printer.h"
#include "tests/app/shell/test_jwk.h"

using namespace qirvo::shell;

namespace {

// Seals for a throw-away peer and opens the markers again, so expectations read
// "{value}" for a sealed value.
class SensitiveTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    const auto app = qirvo::test::generateJwkPair();
    const auto peer = qirvo::test::generateJwkPair();
    appPrivate_ = new QString(app.privateJwk);
    peerPublic_ = new QString(peer.publicJwk);
    reader_ = new std::shared_ptr<const UnsafeBox>(UnsafeBox::fromJwk(peer.privateJwk, app.publicJwk));
  }
  void SetUp() override { UnsafeBox::configure(*appPrivate_, *peerPublic_); }  // switches sealing on
  void TearDown() override {
    UnsafeBox::configure();
    setSensitiveEncryptEnabled(false);
  }

  static QString opened(const QString& text) {
    static const QRegularExpression marker(QStringLiteral("<<SENSITIVE:([^>\\r\\n]+)>>"));
    QString out = text;
    for (auto it = marker.globalMatch(text); it.hasNext();) {
      const auto m = it.next();
      try {
        out.replace(m.captured(0), "{" + QString::fromUtf8((*reader_)->open(m.captured(1).toUtf8())) + "}");
      } catch (const std::exception&) {
      }
    }
    return out;
  }

  static inline QString* appPrivate_;
  static inline QString* peerPublic_;
  static inline std::shared_ptr<const UnsafeBox>* reader_;
};

TEST_F(SensitiveTest, SwitchOffLeavesTextsPlain) {
  setSensitiveEncryptEnabled(false);
  EXPECT_EQ(sensitiveVuvaDarMessage("connect to 1.2.3.4:443 failed"), "connect to 1.2.3.4:443 failed");
  EXPECT_EQ(SensitiveValue("https://api.example.com").toString(), "https://api.example.com");
  EXPECT_EQ(SensitiveValue(nullptr).toString(), "null");
  EXPECT_EQ(SensitiveValue(QVariant()).toString(), "null");
}

TEST_F(SensitiveTest, MasksUrlsHostsAndPublicAddresses) {
  const std::pair<const char*, const char*> cases[] = {
      {"dial 192.168.1.1:7890 and 127.0.0.1 then 8.8.8.8:53", "dial 192.168.1.1:7890 and 127.0.0.1 then {8.8.8.8:53}"},
      {"172.15.0.1 172.31.255.1 172.16.0.1 10.1.2.3", "{172.15.0.1} 172.31.255.1 172.16.0.1 10.1.2.3"},
      // Just outside each private or loopback range.
      {"172.32.0.1 9.255.255.255 11.0.0.1 126.0.0.1 128.0.0.1 192.167.0.1 192.169.0.1 191.168.0.1 193.168.0.1",
       "{172.32.0.1} {9.255.255.255} {11.0.0.1} {126.0.0.1} {128.0.0.1} {192.167.0.1} {192.169.0.1} {191.168.0.1} "
       "{193.168.0.1}"},
      {"GET https://api.example.com/v1?x=1 failed", "GET {https://api.example.com/v1?x=1} failed"},
      {"(wss://x.example.org/ws) \"HTTP://A.B.IO\"", "({wss://x.example.org/ws}) \"{HTTP://A.B.IO}\""},
      {"resolve api.example.com:443 via 10.0.0.1", "resolve {api.example.com:443} via 10.0.0.1"},
      {"mail user@mail.example.com", "mail user@mail.{example.com}"},  // the look-behind spares only the label after "@"
      {"version 1.2.3 and 1.2.3.4.5", "version 1.2.3 and 1.2.3.4.5"},
      {"no endpoints here", "no endpoints here"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(opened(sensitiveVuvaDarMessage(in)), want) << in;
}

TEST_F(SensitiveTest, MarkersAlreadyInTheTextAreNotSealedAgain) {
  const QString once = sensitiveVuvaDarMessage("host cdn.example.net");
  EXPECT_EQ(sensitiveVuvaDarMessage(once), once);
  EXPECT_EQ(opened(sensitiveVuvaDarMessage("<<SENSITIVE:abc.def.ghi>> then example.com")),
            "<<SENSITIVE:abc.def.ghi>> then {example.com}");
}

TEST_F(SensitiveTest, WithoutABoxEveryValueIsTheNoKeyMarker) {
  UnsafeBox::configure();
  setSensitiveEncryptEnabled(true);
  EXPECT_EQ(SensitiveValue("1.1.1.1").toString(), "<<SENSITIVE:(no key)>>");
  EXPECT_EQ(sensitiveVuvaDarMessage("to 1.1.1.1 and example.com"),
            "to <<SENSITIVE:(no key)>> and <<SENSITIVE:(no key)>>");
}

TEST_F(SensitiveTest, ValueTextIsFixedWhenTheWrapperIsMade) {
  const SensitiveValue sealed("example.com");
  setSensitiveEncryptEnabled(false);
  EXPECT_EQ(opened(sealed), "{example.com}");
  EXPECT_EQ(SensitiveValue("example.com").toString(), "example.com");
}

TEST_F(SensitiveTest, LoginTokensAreLeftOutSealedOrNot) {
  const QString link = "qirvo://login?token=eyJhcHBfdG9rZW4iOiJzZWNyZXQifQ&next=home";
  EXPECT_EQ(opened(SensitiveValue(link)), "{qirvo://login?token=***&next=home}");
  EXPECT_EQ(opened(sensitiveVuvaDarMessage("open " + link)), "open qirvo://login?token=***&next=home");
  EXPECT_EQ(opened(sensitiveVuvaDarMessage("GET https://w.example.com/cb?token=abc")),
            "GET {https://w.example.com/cb?token=***}");
  setSensitiveEncryptEnabled(false);
  EXPECT_EQ(SensitiveValue(link).toString(), "qirvo://login?token=***&next=home");
  EXPECT_EQ(sensitiveVuvaDarMessage("GET https://w.example.com/cb?a=1&token=abc#f"),
            "GET https://w.example.com/cb?a=1&token=***#f");
}

}  // namespace
