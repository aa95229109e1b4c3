#pragma once
// The backend requests of QR login. The computer's two (create a session,
// poll it) carry no credentials and never report a 401 as an invalid
// session: the user is not signed in yet. The phone's three (resolve,
// approve, reject) go with the signed-in session.
//
//   auto reply = co_await createQrSession(api, apiBaseUrl);
//   auto poll = co_await pollQrSession(api, apiBaseUrl, reply.data->pollToken);
#include <QCoroTask>
#include <QString>

#include "app/account/models/qr_login_models.h"
#include "app/services/api/api_client.h"

namespace qirvo::account {

// POST <base>/qr-auth/create-session {"target": "app", "device_name": ...}.
QCoro::Task<services::ApiResponse<QrLoginSession>> createQrSession(services::ApiClient& api, QString apiBaseUrl);
// GET <base>/qr-auth/poll?poll_token=<the token, form-encoded>.
QCoro::Task<services::ApiResponse<QrLoginPollResult>> pollQrSession(services::ApiClient& api, QString apiBaseUrl,
                                                                     QString pollToken);
// POST /qr-auth/resolve, /approve, /reject {"qr_session_id": id}, signed in.
QCoro::Task<services::ApiResponse<QrLoginResolveResult>> resolveQrSession(services::ApiClient& api, QString sessionId);
QCoro::Task<services::ApiResponse<QrLoginActionResult>> approveQrSession(services::ApiClient& api, QString sessionId);
QCoro::Task<services::ApiResponse<QrLoginActionResult>> rejectQrSession(services::ApiClient& api, QString sessionId);

}  // namespace qirvo::account
