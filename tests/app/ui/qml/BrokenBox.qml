import QtQuick

// A component that does not compile: its root type does not exist.
NoSuchBox {
}
