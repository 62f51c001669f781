import QtQuick
import Zephra
import ZephraServices

// The placeholder root: every piece of the design system on one page, in the
// current appearance (the switch at the top changes it).
Rectangle {
    id: gallery
    color: ZR.background
    implicitWidth: 1100
    implicitHeight: 900

    component Section: Column {
        property string title
        spacing: 10
        width: parent ? parent.width : 0
        Text { text: parent ? title : ""; font: BrandFont.font(12, Font.DemiBold); color: ZR.inkMuted }
    }
    component Swatch: Column {
        property string token
        spacing: 4
        width: 92
        Rectangle {
            width: 92; height: 36; radius: ZR.radiusSm
            color: ZR[token]
            border.width: 1; border.color: ZR.border
        }
        Text { text: token; font: BrandFont.font(10.5, Font.Normal); color: ZR.inkMuted; elide: Text.ElideRight; width: 92 }
    }

    Flickable {
        anchors.fill: parent
        anchors.topMargin: 46
        contentHeight: page.height + 48
        clip: true
        interactive: !ZR.snapshot

        Column {
            id: page
            x: 32
            width: gallery.width - 64
            spacing: 28

            Row {
                spacing: 24
                TessalyLogo { logoWidth: 180; anchors.verticalCenter: parent.verticalCenter }
                TessalyMark { size: 40; anchors.verticalCenter: parent.verticalCenter }
                TessalyLogo { logoWidth: 120; variant: "accent"; anchors.verticalCenter: parent.verticalCenter
                    Rectangle { z: -1; anchors.fill: parent; anchors.margins: -8; radius: 8; color: "#1C1C1C" } }
                Row {
                    spacing: 6
                    anchors.verticalCenter: parent.verticalCenter
                    Repeater {
                        model: ["dark", "light", "system"]
                        ZRButton {
                            objectName: "appearance-" + modelData
                            text: ({ dark: "Escuro", light: "Claro", system: "Sistema" })[modelData]
                            style: Appearance.appearance === modelData ? "primary" : "soft"
                            small: true
                            onClicked: Appearance.appearance = modelData
                        }
                    }
                }
            }

            Section {
                title: "Cores"
                Flow {
                    width: parent.width
                    spacing: 10
                    Repeater {
                        model: ["ink", "inkMuted", "surface", "secondaryTint", "background", "border", "ring", "link",
                            "destructive", "destructiveFill", "success", "glassCard", "accentSoft", "strongGlow",
                            "primary", "primaryText", "focusGlow", "panelText", "panelMuted", "panelSuccess",
                            "panelDestructive", "panelStroke", "glassMenu", "shimmer"]
                        Swatch { token: modelData }
                    }
                }
            }

            Section {
                title: "Tipografia"
                Row {
                    spacing: 18
                    Text { text: "Outfit 300"; font: BrandFont.font(22, Font.Light); color: ZR.ink }
                    Text { text: "Outfit 400"; font: BrandFont.font(22, Font.Normal); color: ZR.ink }
                    Text { text: "Outfit 500"; font: BrandFont.font(22, Font.Medium); color: ZR.ink }
                    Text { text: "Outfit 600"; font: BrandFont.font(22, Font.Bold); color: ZR.ink }
                }
            }

            Section {
                title: "Botões"
                Row {
                    spacing: 10
                    ZRButton { text: "Continuar"; style: "primary" }
                    ZRButton { text: "Cancelar"; style: "soft" }
                    ZRButton { text: "Apagar"; style: "destructive" }
                    ZRButton { text: "Desativado"; style: "primary"; enabled: false }
                    ZRButton { text: "Pequeno"; style: "primary"; small: true; anchors.verticalCenter: parent.verticalCenter }
                    ZRButton { text: "Pequeno"; style: "soft"; small: true; anchors.verticalCenter: parent.verticalCenter }
                    ZRButton { text: "Pequeno"; style: "destructive"; small: true; anchors.verticalCenter: parent.verticalCenter }
                }
            }

            Section {
                title: "Campos"
                Row {
                    spacing: 16
                    ZRTextField { placeholderText: "Buscar sessões"; width: 260 }
                    Item {
                        width: 260; height: 40
                        FieldChrome { anchors.fill: parent; focused: true; radius: 12 }
                        Text { x: 12; anchors.verticalCenter: parent.verticalCenter; text: "Com foco"; font: BrandFont.font(14); color: ZR.ink }
                    }
                    Item {
                        width: 260; height: Math.max(40, note.implicitHeight + 20)
                        FieldChrome { anchors.fill: parent; focused: note.activeFocus; radius: 12 }
                        TextEdit {
                            id: note
                            x: 12; y: 10; width: parent.width - 24
                            text: "Shift-Return quebra a linha"
                            wrapMode: TextEdit.Wrap
                            font: BrandFont.font(14)
                            color: ZR.ink
                            ShiftReturnBreaksLine {}
                        }
                    }
                }
            }

            Section {
                title: "Sobreposições"
                Row {
                    spacing: 16
                    ConfirmCard {
                        confirmation: ({ title: "Apagar esta conversa?", message: "A conversa e suas mensagens serão apagadas deste computador.", actionTitle: "Apagar", destructive: true })
                        height: implicitHeight
                        focus: false
                    }
                    ConfirmCard {
                        confirmation: ({ title: "Parar o que o agente está fazendo?", message: "O trabalho em andamento será interrompido.", actionTitle: "Parar e abrir", destructive: false })
                        height: implicitHeight
                        focus: false
                    }
                }
                Row {
                    spacing: 16
                    ToastView { model: ({ text: "Copiado", icon: "checkmark.circle.fill" }) }
                    ToastView { model: ({ text: "Sessão arquivada", icon: "archivebox" }) }
                    ContextMenuPanel {
                        height: 200
                        focus: false
                        menu: ({ items: [
                            { separator: false, title: "Renomear", icon: "pencil", shortcut: "R", enabled: true, destructive: false, hasChildren: false, children: [] },
                            { separator: false, title: "Mover para", icon: "folder", enabled: true, destructive: false, hasChildren: true, children: [] },
                            { separator: true },
                            { separator: false, title: "Arquivar", icon: "archivebox", shortcut: "A", enabled: false, destructive: false, hasChildren: false, children: [] },
                            { separator: false, title: "Apagar", icon: "trash", enabled: true, destructive: true, hasChildren: false, children: [] }
                        ] })
                    }
                }
                Row {
                    spacing: 10
                    ZRButton {
                        objectName: "demoConfirm"
                        text: "Mostrar confirmação"; style: "soft"; small: true
                        onClicked: Bridge.confirm("Apagar esta conversa?", "Esta ação não pode ser desfeita.", "Apagar", true,
                            function() { ZROverlays.show("Conversa apagada", "trash") })
                    }
                    ZRButton {
                        text: "Mostrar aviso"; style: "soft"; small: true
                        onClicked: ZROverlays.show("Copiado", "checkmark.circle.fill")
                    }
                    Rectangle {
                        width: 220; height: 32; radius: 16
                        color: ZR.secondaryTint; border.width: 1; border.color: ZR.border
                        Text { anchors.centerIn: parent; text: "Clique com o botão direito"; font: BrandFont.font(12, Font.Medium); color: ZR.ink }
                        ContextMenuArea {
                            items: function() { return [
                                { title: "Renomear", icon: "pencil", shortcut: "R", action: function() { ZROverlays.show("Renomeado", "pencil") } },
                                { title: "Mover para", icon: "folder", children: [
                                    { title: "Projetos", icon: "folder" }, { title: "Arquivo", icon: "archivebox" } ] },
                                null,
                                { title: "Apagar", icon: "trash", destructive: true, action: function() { ZROverlays.show("Conversa apagada", "trash") } }
                            ] }
                        }
                    }
                }
            }

            Section {
                title: "Movimento e carregamento"
                Row {
                    spacing: 28
                    QuietDots { anchors.verticalCenter: parent.verticalCenter }
                    BreathingDot { anchors.verticalCenter: parent.verticalCenter }
                    PulseDot { anchors.verticalCenter: parent.verticalCenter }
                    SkeletonLines { width: 260; count: 3; widths: [0.9, 0.7, 0.8, 0.6] }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: "Carregando modelos…"
                        font: BrandFont.font(14, Font.Medium)
                        color: ZR.inkMuted
                        Shimmer {}
                    }
                }
            }

            Section {
                title: "Vidro, horizonte e rolagem"
                Row {
                    spacing: 20
                    Item {
                        width: 300; height: 160
                        GlassPanel { anchors.fill: parent; radius: 18; raised: true }
                        Text { anchors.centerIn: parent; text: "Painel de vidro"; font: BrandFont.font(14, Font.Medium); color: ZR.ink }
                    }
                    Item {
                        width: 300; height: 160
                        GlassPanel { anchors.fill: parent; radius: 18; strong: true }
                        Text { anchors.centerIn: parent; text: "Forte"; font: BrandFont.font(14, Font.Medium); color: ZR.ink }
                    }
                    Rectangle {
                        width: 300; height: 160; radius: 12; clip: true
                        color: ZR.background; border.width: 1; border.color: ZR.border
                        HorizonView { anchors.fill: parent; side: "right"; strength: 0.35 }
                    }
                }
                Row {
                    spacing: 20
                    Rectangle {
                        width: 300; height: 120; radius: 12; clip: true
                        color: ZR.background; border.width: 1; border.color: ZR.border
                        HorizonView { anchors.fill: parent; side: "bottom"; strength: 0.35 }
                    }
                    Rectangle {
                        width: 300; height: 120; radius: 12
                        color: ZR.surface; border.width: 1; border.color: ZR.border
                        ZRScroll {
                            anchors.fill: parent
                            anchors.margins: 10
                            followBottom: 12
                            Column {
                                spacing: 4
                                Repeater {
                                    model: 12
                                    Text { text: "Linha " + (index + 1); font: BrandFont.font(12.5); color: ZR.ink }
                                }
                            }
                        }
                    }
                }
            }

            Section {
                title: "Layout dividido"
                Rectangle {
                    width: 640; height: 220; clip: true; radius: 12
                    color: ZR.background; border.width: 1; border.color: ZR.border
                    ZRSplitLayout {
                        anchors.fill: parent
                        sidebar: Component {
                            Column {
                                x: 14; spacing: 8
                                Text { text: "Projetos"; font: BrandFont.font(12, Font.DemiBold); color: ZR.inkMuted }
                                Text { text: "zephra"; font: BrandFont.font(13.5); color: ZR.ink }
                                Text { text: "site"; font: BrandFont.font(13.5); color: ZR.ink }
                            }
                        }
                        content: Component {
                            Text { text: "Conteúdo"; font: BrandFont.font(14, Font.Medium); color: ZR.ink }
                        }
                    }
                }
            }

            // The session's terminal and inspector panels, live over the
            // current folder until the session window exists.
            Section {
                id: panels
                title: "Terminal e painel da sessão"
                property string shell: ""
                Row {
                    spacing: 6
                    Repeater {
                        model: [["", "Shell do login"], ["/bin/bash", "bash"], ["/usr/bin/zsh", "zsh"]]
                        ZRButton {
                            objectName: "shell-" + modelData[1]
                            text: modelData[1]
                            small: true
                            style: panels.shell === modelData[0] ? "primary" : "soft"
                            onClicked: {
                                if (panels.shell === modelData[0])
                                    return
                                galleryTerminal.panelModel.closeAllNow() // the old set's shells end now
                                panels.shell = modelData[0]
                            }
                        }
                    }
                }
                Row {
                    spacing: 16
                    Rectangle {
                        width: Math.max(420, page.width - 316); height: 420; clip: true; radius: 12
                        color: ZR.background; border.width: 1; border.color: ZR.border
                        TerminalPanel {
                            id: galleryTerminal
                            anchors.fill: parent
                            anchors.margins: 1
                            tabs: ZR.snapshot ? null : PanelPreviews.liveTerminalTabs(panels.shell)
                        }
                    }
                    Rectangle {
                        width: 300; height: 720; clip: true; radius: 12
                        color: ZR.background; border.width: 1; border.color: ZR.border
                        SessionInspector {
                            anchors.fill: parent
                            model: ZR.snapshot ? null : PanelPreviews.liveInspector()
                        }
                    }
                }
            }
        }
    }
}
