#pragma once
// The application's codec against a library build, through its exports.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <string>

#include "app/services/vuvadar/vuvadar_bindings.h"
#include "app/services/vuvadar/vuvadar_bridge_codec.h"

namespace qirvo::services::test {

inline std::string errorOf(const VuvaDarBridgeCodec& codec, const QString& frame) {
  try {
    codec.open(frame);
  } catch (const CodecError& e) {
    return e.what();
  }
  return "(opened)";
}

// The library opens what we seal, we open what it seals.
inline void crossCheck(const char* path, const VuvaDarBridgeCodec& codec) {
  VuvaDarBindings lib(path);
  // A closed port fails fast; the answer is a sealed failure record.
  const QString answer = codec.open(lib.take(lib.request_sync(
      codec.seal(R"({"url":"http://127.0.0.1:1/","timeout":2000})").toUtf8().constData())));
  const QJsonObject record = QJsonDocument::fromJson(answer.toUtf8()).object();
  EXPECT_EQ(record.value("statusCode").toInt(), -1) << answer.toStdString();
  EXPECT_FALSE(record.value("error").toString().isEmpty());
  // What the library cannot open comes back as its sealed fixed answers.
  EXPECT_EQ(codec.open(lib.take(lib.request_sync("AAAA"))), CORVEL_REQUEST_CODEC_FAILURE);
  EXPECT_EQ(codec.open(lib.take(lib.download_to_file("AAAA"))), CORVEL_DOWNLOAD_CODEC_FAILURE);
  // Our own request does not open as an answer.
  const QString ownRequest = codec.seal("{}");
  EXPECT_EQ(errorOf(codec, ownRequest), "codec: authentication failed");
}

}  // namespace qirvo::services::test
