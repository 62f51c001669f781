import QtQuick
import Zephra
import ZephraServices

// The side panel of a code session: four cards in a scrolling column,
// "Ambiente", "Contexto", "Conectores" and "Mudanças", all read from one
// InspectorModel. The owner starts the model while the panel is on screen.
Item {
    id: inspector
    // The session's InspectorModel.
    property var model: null
    // Inside a detached session window the settings cannot be opened from here.
    property bool detached: false
    // The home folder written as "~" in paths.
    property string home: InspectorText.home
    // A fixture's description of a prepared model (see PanelPreviews.inspector).
    property var preview: null
    // Asks the owner to open the settings at a pane ("mcp").
    signal openSettings(string pane)

    implicitWidth: 280
    implicitHeight: 720
    Accessible.role: Accessible.Grouping
    Accessible.name: "Painel da sessão"

    onPreviewChanged: if (preview) model = PanelPreviews.inspector(preview)

    ZRScroll {
        anchors.fill: parent
        Column {
            x: 14
            y: 14
            width: inspector.width - 28
            spacing: 14

            InspectorCard {
                width: parent.width
                title: "Ambiente"
                EnvironmentSection { model: inspector.model; home: inspector.home }
            }
            InspectorCard {
                width: parent.width
                title: "Contexto"
                ContextSection { context: inspector.model ? inspector.model.context : null }
            }
            InspectorCard {
                width: parent.width
                title: "Conectores"
                ConnectorsSection {
                    connectors: inspector.model ? inspector.model.connectors : null
                    needsAttention: inspector.model ? inspector.model.connectorsNeedAttention : false
                    canOpen: !inspector.detached
                    onOpenConnectors: inspector.openSettings("mcp")
                }
            }
            InspectorCard {
                width: parent.width
                title: "Mudanças"
                ChangesSection { model: inspector.model }
            }
            Item { width: 1; height: 1 }
        }
    }
}
