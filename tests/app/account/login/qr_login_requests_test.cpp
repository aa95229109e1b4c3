// The QR login's five requests over the stand-in backend and the real
// library: where they go, what they carry, and that a 401 on the computer's
// side never reads as an invalid session.
#include "app/account/qr_login_requests.h"

#include <gtest/gtest.h>

#include "tests/app/account/login/login_rig.h"
#include "tools/standins/http/backend_qr_login_routes.h"

namespace qirvo::account {
namespace {

using config::test::waitOrThrow;

// Adds the QR routes to the base rig and counts how often the client reports an invalid session,
// so a test can check both what was sent and what the client made of the answer.
class QrRig : public test::LoginRig {
 public:
  QrRig() {
    for (auto& r : standins::qrLoginRoutes({.prefix = "/api/v2"})) backend.addRoute(r);
    // The handler captures this, so the rig has to outlive any call the client makes to it.
    api->setOnTokenInvalid([this]() -> QCoro::Task<void> {
      ++tokenInvalid;
      co_return;
    });
  }
  // Looks through a copy of the journal, so the entry returned stays valid after later requests. A
  // route that was never hit gives a default-made entry, not an error.
  standins::JournalEntry last(const std::string& route) const {
    const auto journal = backend.journal();
    // Newest first: when a route was hit more than once, the latest request is the one examined.
    for (auto it = journal.rbegin(); it != journal.rend(); ++it)
      if (it->route == route) return *it;
    return {};
  }
  int tokenInvalid = 0;
};

TEST(QrLoginRequests, TheComputerAsksWithoutCredentialsAndPollsByItsToken) {
  QrRig rig;
  const auto session = waitOrThrow(createQrSession(*rig.api, rig.apiBase()));
  ASSERT_TRUE(session.success) << session.msg;
  // The poll below dereferences data for its token, so the test has to stop here if there is none.
  ASSERT_TRUE(session.data);
  const standins::JournalEntry create = rig.last("qr-create");
  EXPECT_EQ(create.request.method, "POST");
  EXPECT_EQ(create.request.header("authorization"), "") << "not signed in yet";
  const auto body = nlohmann::json::parse(create.request.body);
  EXPECT_EQ(body.value("target", ""), "app");
  EXPECT_TRUE(body.contains("device_name"));

  const auto poll = waitOrThrow(pollQrSession(*rig.api, rig.apiBase(), QString::fromStdString(session.data->pollToken)));
  ASSERT_TRUE(poll.success) << poll.msg;
  EXPECT_EQ(rig.last("qr-poll").request.header("authorization"), "");
}

TEST(QrLoginRequests, APollTokenIsFormEncodedInTheQuery) {
  QrRig rig;
  // The reply is dropped on purpose; what counts is the query that went out.
  waitOrThrow(pollQrSession(*rig.api, rig.apiBase(), QStringLiteral("a b+c")));
  const auto journal = rig.backend.journal();
  ASSERT_FALSE(journal.empty());
  // A blank becomes + and a real + becomes %2B. Left bare, the + in "b+c" would be read by a form
  // decoder as a blank.
  EXPECT_EQ(journal.back().request.rawQuery, "poll_token=a+b%2Bc");
}

TEST(QrLoginRequests, A401OnTheComputersSideIsNoInvalidSession) {
  QrRig rig;
  // The body says UNAUTHORIZED as well as the status, so neither of the two signs may fire the
  // handler.
  const standins::ScenarioJson refused{{"success", false}, {"code", "UNAUTHORIZED"}, {"msg", "no"}};
  rig.answer("create-401", "POST", "/qr-auth/create-session", 401, refused);
  rig.answer("poll-401", "GET", "/qr-auth/poll", 401, refused);
  const auto created = waitOrThrow(createQrSession(*rig.api, rig.apiBase()));
  const auto polled = waitOrThrow(pollQrSession(*rig.api, rig.apiBase(), QStringLiteral("t")));
  EXPECT_FALSE(created.success);
  EXPECT_FALSE(polled.success);
  EXPECT_EQ(rig.tokenInvalid, 0) << "the user is not signed in: nothing to log out";
}

TEST(QrLoginRequests, ThePhoneActsSignedInOnItsSession) {
  QrRig rig;
  // The three phone calls get just the session id, so the token they send has to come from what is
  // stored in the client here.
  rig.api->setAuth(rig.apiBase(), QStringLiteral("standin-app-token"));
  const QString sid = QStringLiteral("standin-qr-session");
  EXPECT_TRUE(waitOrThrow(resolveQrSession(*rig.api, sid)).success);
  EXPECT_TRUE(waitOrThrow(approveQrSession(*rig.api, sid)).success);
  EXPECT_TRUE(waitOrThrow(rejectQrSession(*rig.api, sid)).success);
  for (const char* route : {"qr-resolve", "qr-approve", "qr-reject"}) {
    SCOPED_TRACE(route);
    const standins::JournalEntry entry = rig.last(route);
    EXPECT_EQ(entry.request.method, "POST");
    EXPECT_EQ(entry.request.header("authorization"), "Bearer standin-app-token");
    // The whole body is compared, so an extra field fails as surely as a wrong id.
    EXPECT_EQ(nlohmann::json::parse(entry.request.body), (nlohmann::json{{"qr_session_id", "standin-qr-session"}}));
  }
}

}  // namespace
}  // namespace qirvo::account
