import QtQuick
import QtMultimedia as QM
import Zephra

// Plays one video or audio address with inline controls. The player exists
// only while the view is shown and never starts by itself.
Item {
    id: root
    property url url
    readonly property bool wanted: !ZR.snapshot && visible && url.toString() !== ""
    readonly property bool hasPlayer: players.count > 0
    readonly property Item current: players.count > 0 ? players.itemAt(0) : null
    readonly property bool playing: current !== null && current.playing

    // No player in a still picture; a new address makes a new player, as
    // the model below changes with it.
    Repeater {
        id: players
        model: root.wanted ? [root.url] : []
        delegate: Item {
            width: root.width
            height: root.height
            readonly property bool playing: player.playbackState === QM.MediaPlayer.PlayingState
            QM.MediaPlayer {
                id: player
                source: root.url
                videoOutput: video
                audioOutput: QM.AudioOutput {}
            }
            QM.VideoOutput { id: video; anchors.fill: parent }
            Component.onDestruction: player.pause()
            Rectangle {
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                height: 30
                color: Qt.rgba(0, 0, 0, 0.45)
                Row {
                    x: 10
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 10
                    Icon {
                        name: player.playbackState === QM.MediaPlayer.PlayingState ? "pause.fill" : "play.fill"
                        size: 14
                        color: "white"
                        Accessible.role: Accessible.Button
                        Accessible.name: player.playbackState === QM.MediaPlayer.PlayingState ? "Pausar" : "Tocar"
                        MouseArea {
                            anchors.fill: parent
                            anchors.margins: -6
                            onClicked: player.playbackState === QM.MediaPlayer.PlayingState ? player.pause() : player.play()
                        }
                    }
                    Text {
                        text: Math.floor(player.position / 1000) + " s / " + Math.floor(player.duration / 1000) + " s"
                        color: "white"
                        font: BrandFont.font(11)
                    }
                }
                Icon {
                    anchors.right: parent.right
                    anchors.rightMargin: 10
                    anchors.verticalCenter: parent.verticalCenter
                    name: "arrow.up.left.and.arrow.down.right"
                    size: 14
                    color: "white"
                    Accessible.role: Accessible.Button
                    Accessible.name: "Tela cheia"
                    MouseArea {
                        anchors.fill: parent
                        anchors.margins: -6
                        onClicked: {
                            const w = root.Window.window
                            if (w)
                                w.visibility = w.visibility === Window.FullScreen ? Window.Windowed : Window.FullScreen
                        }
                    }
                }
            }
        }
    }
}
