#include <QRegularExpression>
#include <QUuid>
#include <gtest/gtest.h>

#include <set>

#include "app/state/util/random_uuid.h"

namespace qirvo::state {
namespace {

TEST(RandomUuidV4, IsAVersion4UuidInLowerCaseGroups) {
  const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
  for (int i = 0; i < 200; ++i) {
    const QString id = randomUuidV4();
    ASSERT_EQ(id.size(), 36);
    ASSERT_TRUE(pattern.match(id).hasMatch()) << id.toStdString();
    const QByteArray bytes = QUuid::fromString(id).toRfc4122();
    ASSERT_EQ(static_cast<quint8>(bytes[6]) >> 4, 4) << "version nibble";
    ASSERT_EQ(static_cast<quint8>(bytes[8]) >> 6, 0b10) << "variant bits";
    ASSERT_EQ(QUuid::fromString(id).version(), QUuid::Random);
    ASSERT_EQ(QUuid::fromString(id).variant(), QUuid::DCE);
  }
}

TEST(RandomUuidV4, ValuesAreDistinctAndUseEveryFreeBit) {
  std::set<QString> seen;
  quint8 orOfBytes[16] = {};
  quint8 andOfBytes[16];
  std::fill(std::begin(andOfBytes), std::end(andOfBytes), 0xFF);
  for (int i = 0; i < 2000; ++i) {
    const QString id = randomUuidV4();
    ASSERT_TRUE(seen.insert(id).second) << "repeated " << id.toStdString();
    const QByteArray b = QUuid::fromString(id).toRfc4122();
    for (int k = 0; k < 16; ++k) {
      orOfBytes[k] |= static_cast<quint8>(b[k]);
      andOfBytes[k] &= static_cast<quint8>(b[k]);
    }
  }
  // Over 2,000 values every bit outside the version and variant moves both ways.
  for (int k = 0; k < 16; ++k) {
    const quint8 fixedMask = k == 6 ? 0xF0 : k == 8 ? 0xC0 : 0x00;
    EXPECT_EQ(orOfBytes[k] | fixedMask, 0xFF) << "byte " << k;
    EXPECT_EQ(andOfBytes[k] & static_cast<quint8>(~fixedMask), 0) << "byte " << k;
  }
}

}  // namespace
}  // namespace qirvo::state
