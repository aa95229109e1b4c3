/*
 * Tests the wrapper that presents a record's fields to Qt as read-only gadget properties. Plain
 * structs register their fields through a macro; the tests then inspect the resulting static meta
 * object, read a wrapped value by property index, and let a QML object read one from a variant
 * made by gadgetVariant(). The last two tests cover type identity and equality of such variants.
 * Property indexes follow the order of the registered fields, and the index-based checks depend on
 * that.
 */
#include <QQmlComponent>
#include <QQmlEngine>
#include <QMetaProperty>
#include <gtest/gtest.h>

#include "app/state/provider/record_gadget.h"

namespace qirvo::state {
namespace {

QIRVO_ENUM(GadgetTone, quiet, loud)

struct GadgetInner {
  std::string name;
  QIRVO_RECORD(GadgetInner, name)
};

// Holds one field for each kind of conversion. The order given to QIRVO_RECORD fixes the property
// indexes that the tests use as bare numbers, so a field inserted in the middle shifts the later
// ones: note is 7 and children is 8. onTap yields no property, which is why ten fields give nine
// properties.
struct GadgetRow {
  std::string label;
  std::int64_t count = 0;
  int small = 0;
  bool active = false;
  double ratio = 0;
  GadgetTone tone = GadgetTone::quiet;
  GadgetInner inner;
  std::optional<std::string> note;
  records::List<GadgetInner> children;
  records::Callback<void()> onTap;
  QIRVO_RECORD(GadgetRow, label, count, small, active, ratio, tone, inner, note, children, onTap)
};

TEST(RecordGadget, MetaObjectListsTheFieldsWithTheirTypes) {
  const QMetaObject& mo = RecordGadget<GadgetRow>::staticMetaObject;
  EXPECT_STREQ(mo.className(), QMetaType::fromType<RecordGadget<GadgetRow>>().name());
  ASSERT_EQ(mo.propertyCount(), 9) << "the callback is left out";
  struct Expected {
    const char* name;
    QMetaType type;
  };
  // Same order as the record. The enum becomes a QString, the optional a QVariant that can be
  // empty, and the list a QVariantList, while a nested record keeps a gadget type of its own.
  const Expected expected[] = {
      {"label", QMetaType::fromType<QString>()},      {"count", QMetaType::fromType<qlonglong>()},
      {"small", QMetaType::fromType<int>()},          {"active", QMetaType::fromType<bool>()},
      {"ratio", QMetaType::fromType<double>()},       {"tone", QMetaType::fromType<QString>()},
      {"inner", QMetaType::fromType<RecordGadget<GadgetInner>>()},
      {"note", QMetaType::fromType<QVariant>()},      {"children", QMetaType::fromType<QVariantList>()},
  };
  for (int i = 0; i < mo.propertyCount(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_STREQ(mo.property(i).name(), expected[i].name);
    EXPECT_EQ(mo.property(i).metaType(), expected[i].type);
    EXPECT_TRUE(mo.property(i).isReadable());
    EXPECT_FALSE(mo.property(i).isWritable());
  }
  EXPECT_TRUE(QMetaType::fromType<RecordGadget<GadgetRow>>().flags() & QMetaType::IsGadget);
  EXPECT_EQ(QMetaType::fromType<RecordGadget<GadgetRow>>().metaObject(), &mo);
}

TEST(RecordGadget, ReadOnGadgetGivesTheFieldValues) {
  // 1LL << 40 is 1099511627776, beyond 32 bits, so a count narrowed to int on the way would fail
  // the check below.
  RecordGadget<GadgetRow> g(GadgetRow{.label = "a", .count = 1LL << 40, .small = -3, .active = true, .ratio = 0.5,
                                      .tone = GadgetTone::loud, .inner = {.name = "in"}, .note = std::nullopt,
                                      .children = {{.name = "c1"}, {.name = "c2"}}, .onTap = {}});
  const QMetaObject& mo = RecordGadget<GadgetRow>::staticMetaObject;
  EXPECT_EQ(mo.property(0).readOnGadget(&g).toString(), "a");
  EXPECT_EQ(mo.property(1).readOnGadget(&g).toLongLong(), 1LL << 40);
  EXPECT_EQ(mo.property(2).readOnGadget(&g).toInt(), -3);
  EXPECT_EQ(mo.property(3).readOnGadget(&g).toBool(), true);
  EXPECT_EQ(mo.property(5).readOnGadget(&g).toString(), "loud");
  // An absent optional reads as an invalid QVariant, not as an empty text.
  EXPECT_FALSE(mo.property(7).readOnGadget(&g).isValid());
  EXPECT_EQ(mo.property(8).readOnGadget(&g).toList().size(), 2);
}

TEST(RecordGadget, QmlReadsFieldsWithTheirTypes) {
  QQmlEngine engine;
  QQmlComponent component(&engine);
  // typeof and === are used because JavaScript converts loosely: 1 == true holds but 1 === true
  // does not, so a flag that arrived as a number would be noticed.
  component.setData(R"(
    import QtQml
    QtObject {
      property var row
      property string label: row.label
      property string types: typeof row.count + " " + typeof row.active + " " + typeof row.label + " " + typeof row.inner
      property string inner: row.inner.name
      property string children: row.children.map(c => c.name).join(",")
      property bool noNote: row.note === undefined || row.note === null
      property int sum: row.count + row.small
      property string tone: row.tone
      property bool activeIsTrue: row.active === true
    })",
                    QUrl());
  GadgetRow row{.label = "hello", .count = 7, .small = 2, .active = true, .ratio = 0,
                .tone = GadgetTone::loud, .inner = {.name = "deep"}, .note = std::nullopt,
                .children = {{.name = "x"}, {.name = "y"}}, .onTap = {}};
  // row is passed as an initial property so that it is set before the bindings run; set later,
  // row.label would first be evaluated on undefined.
  std::unique_ptr<QObject> obj(component.createWithInitialProperties({{"row", gadgetVariant(row)}}));
  ASSERT_TRUE(obj) << component.errorString().toStdString();
  EXPECT_EQ(obj->property("label").toString(), "hello");
  EXPECT_EQ(obj->property("types").toString(), "number boolean string object");
  EXPECT_EQ(obj->property("inner").toString(), "deep");
  EXPECT_EQ(obj->property("children").toString(), "x,y");
  EXPECT_TRUE(obj->property("noNote").toBool());
  EXPECT_EQ(obj->property("sum").toInt(), 9);
  EXPECT_EQ(obj->property("tone").toString(), "loud");
  EXPECT_TRUE(obj->property("activeIsTrue").toBool());
}

namespace other {
// Shares its unqualified name with the record above but has a different field.
struct GadgetInner {
  int value = 0;
  QIRVO_RECORD(GadgetInner, value)
};
}  // namespace other

TEST(RecordGadget, RecordsWithTheSameNameStayApart) {
  const QVariant a = gadgetVariant(GadgetInner{.name = "a"});
  const QVariant b = gadgetVariant(other::GadgetInner{.value = 1});
  EXPECT_NE(a.metaType(), b.metaType());
  // Lookup by name has to separate them too. If both were registered under the bare name, one name
  // could lead to just one of the types.
  EXPECT_NE(QMetaType::fromName(a.metaType().name()), QMetaType::fromName(b.metaType().name()));
  EXPECT_EQ(QMetaType::fromName(b.metaType().name()), b.metaType());
}

TEST(RecordGadget, EqualityFollowsTheRecord) {
  const GadgetInner a{.name = "a"};
  // The two variants hold separately built records, so they can be equal only through a comparison
  // of the contents.
  EXPECT_EQ(gadgetVariant(a), gadgetVariant(GadgetInner{.name = "a"}));
  EXPECT_NE(gadgetVariant(a), gadgetVariant(GadgetInner{.name = "b"}));
}

}  // namespace
}  // namespace qirvo::state
