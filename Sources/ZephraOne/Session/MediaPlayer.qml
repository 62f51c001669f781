import QtQuick
import QtMultimedia
import Zephra

// Plays one video or audio address with inline controls. The player exists
// only while the view is shown and never starts by itself.
Item {
    id: root
    property url url
    readonly property bool hasPlayer: loader.status === Loader.Ready

    Loader {
        id: loader
        anchors.fill: parent
        // No player in a still picture; a new address makes a new player.
        active: !ZR.snapshot && root.visible && root.url.toString() !== ""
        sourceComponent: Item {
            MediaPlayer {
                id: player
                source: root.url
                videoOutput: video
                audioOutput: AudioOutput {}
            }
            VideoOutput { id: video; anchors.fill: parent }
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
                        name: player.playbackState === MediaPlayer.PlayingState ? "pause.fill" : "play.fill"
                        size: 14
                        color: "white"
                        Accessible.role: Accessible.Button
                        Accessible.name: player.playbackState === MediaPlayer.PlayingState ? "Pausar" : "Tocar"
                        MouseArea {
                            anchors.fill: parent
                            anchors.margins: -6
                            onClicked: player.playbackState === MediaPlayer.PlayingState ? player.pause() : player.play()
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
