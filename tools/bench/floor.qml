import QtQuick
Rectangle { color: "#050505" }
