// The C++ types of the account views as QML sees them (`import Qirvo.Account`).
#pragma once

#include <QtQml/qqml.h>
#include <QtQml/qqmlregistration.h>

#include "app/account/view/account_page_model.h"
#include "app/account/view/login_page.h"
#include "app/account/view/delete_account_dialog.h"
#include "app/account/view/qr_login_view.h"
#include "app/account/view/scan_to_visit_dialog.h"

namespace qirvo::account::qml {

// Makes C++ account classes known to QML through empty gadget structs, each of which points at its
// class with QML_FOREIGN and gives it its QML name. The dialog models can be named as types in
// QML, but creating one there fails with the given message.
struct ScanToVisitDialogStateForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::account::ScanToVisitDialogState)
  QML_NAMED_ELEMENT(ScanToVisitDialogState)
  QML_UNCREATABLE("dialog models are built in C++")
};

struct QrLoginViewStateForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::account::QrLoginViewState)
  QML_NAMED_ELEMENT(QrLoginViewState)
  QML_UNCREATABLE("dialog models are built in C++")
};

struct DeleteAccountDialogModelForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::account::DeleteAccountDialogModel)
  QML_NAMED_ELEMENT(DeleteAccountDialogModel)
  QML_UNCREATABLE("dialog models are built in C++")
};

// Without QML_UNCREATABLE, QML may build this model as an element, which needs a default
// constructor in the class.
struct AccountPageModelForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::account::AccountPageModel)
  QML_NAMED_ELEMENT(AccountPageModel)
};

struct LoginPageModelForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::account::LoginPageModel)
  QML_NAMED_ELEMENT(LoginPageModel)
};

}  // namespace qirvo::account::qml
