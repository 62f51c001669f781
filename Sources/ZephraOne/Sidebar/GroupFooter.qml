import QtQuick
import Zephra

// The lines under a block's rows: "Nenhuma sessão", a section's hint, and
// the "Mostrar mais" and archived buttons of a project.
Item {
    id: footer
    property string kind           // "projectEmpty", "sectionHint", "showMore", "archivedToggle"
    property int count: 0
    property bool showing: false
    signal clicked()

    readonly property bool isButton: kind === "showMore" || kind === "archivedToggle"
    readonly property string text: kind === "projectEmpty" ? "Nenhuma sessão"
        : kind === "sectionHint" ? "Mova conversas para cá pelo botão direito"
        : kind === "showMore" ? "Mostrar mais (" + count + ")"
        : showing ? "Esconder arquivadas" : "Arquivadas (" + count + ")"

    implicitHeight: label.implicitHeight + (isButton ? 10 : 8)
    Accessible.role: isButton ? Accessible.Button : Accessible.StaticText
    Accessible.name: text
    Accessible.onPressAction: if (isButton) footer.clicked()

    Row {
        x: 30
        anchors.verticalCenter: parent.verticalCenter
        spacing: 5
        Icon {
            visible: footer.kind === "archivedToggle"
            anchors.verticalCenter: parent.verticalCenter
            name: "archivebox"
            size: 11
            color: ZR.inkMuted
        }
        Text {
            id: label
            objectName: "footerText"
            anchors.verticalCenter: parent.verticalCenter
            text: footer.text
            font: BrandFont.font(footer.kind === "sectionHint" ? 12 : 12.5, footer.isButton ? Font.DemiBold : Font.Normal)
            color: ZR.inkMuted
        }
    }
    MouseArea {
        anchors.fill: parent
        enabled: footer.isButton
        onClicked: footer.clicked()
    }
}
