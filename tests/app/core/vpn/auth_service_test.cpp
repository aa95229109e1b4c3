/*
 * Runs AuthService on a provider container whose auth notifier is a fake, so the test decides when
 * the first read ends and with what. isLoggedIn throws StateError while that read is pending or
 * after it has failed, and otherwise answers from the latest value.
 */
#include "app/account/auth_service.h"

#include <gtest/gtest.h>

#include "app/state/provider/state_error.h"
#include "tests/support/async_probe.h"
#include "tests/support/fake_auth_state.h"

namespace qirvo::account {
namespace {

using test::FakeAuthStateNotifier;

TEST(AuthServiceTest, SignedInFollowsTheLatestAuthState) {
  state::ProviderContainer container({test::authStateOverride(std::nullopt)});
  AuthService auth(container);
  EXPECT_THROW(auth.isLoggedIn(), state::StateError) << "before the first read ends";

  auto* notifier = container.readNotifier(authStateProvider).get();
  static_cast<FakeAuthStateNotifier*>(notifier)->release(test::signedInState(""));
  // Releasing the read does not publish its value at once, so the test waits until loading has
  // ended.
  test::spinUntil([&] { return !container.read(authStateProvider).isLoading(); });
  EXPECT_TRUE(auth.isLoggedIn()) << "an empty token still counts as present";

  static_cast<FakeAuthStateNotifier*>(notifier)->set(AuthState{});
  EXPECT_FALSE(auth.isLoggedIn());
}

TEST(AuthServiceTest, AFailedFirstReadLeavesNoSessionToRead) {
  state::ProviderContainer container({account::authStateProvider.overrideWith([] {
    struct Failing : FakeAuthStateNotifier {
      Failing() : FakeAuthStateNotifier(std::nullopt) {}
      QCoro::Task<AuthState> build() override {
        // The co_return below is never reached, but it makes build() a coroutine, so the exception
        // travels in the task instead of leaving the call itself.
        throw std::runtime_error("unreadable");
        co_return AuthState{};
      }
    };
    return std::make_shared<Failing>();
  })});
  container.setErrorHandler([](std::exception_ptr, const std::string&) {});
  AuthService auth(container);
  test::spinUntil([&] { return !container.read(authStateProvider).isLoading(); });
  EXPECT_TRUE(container.read(authStateProvider).hasError());
  EXPECT_THROW(auth.isLoggedIn(), state::StateError);
}

}  // namespace
}  // namespace qirvo::account
