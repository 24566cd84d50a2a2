import QtQuick 2.15

// The background is the window's colour (the anchor's), cleared before each frame.
Item {
    id: main
    width: anchor.width
    height: anchor.height
    signal qmlSignalClicked(string id)

    // Without an open console the mosaic says what it will show.
    Text {
        objectName: "emptyMosaicNote"
        visible: grid.count === 0
        anchors.centerIn: parent
        width: Math.min(parent.width - 40, 600)
        wrapMode: Text.WordWrap
        horizontalAlignment: Text.AlignHCenter
        textFormat: Text.PlainText
        color: "white"
        text: qsTr("The pictures of this topology's open consoles appear here. Open the console of a running machine (Return) to see it.")
    }

    GridView {
        id: grid
        objectName: "screenshotGrid"
        anchors.fill: parent
        cellWidth: 300
        cellHeight: 300
        model: screenshotModel

        delegate: Item {
            id: delegate
            objectName: "screenshotCell"
            width: 300
            height: 300
            property string consoleId: roleId

            Image {
                id: image
                objectName: "screenshotImage"
                width: 200
                height: 200
                fillMode: Image.PreserveAspectFit
                // Each picture has its own address: nothing to keep.
                cache: false
                // Textures at the size shown, not the console's: a full-HD picture is 8 MB.
                sourceSize: delegate.state === "move" ? Qt.size(640, 480) : Qt.size(200, 200)
                // Drawn at its own size, each pixel is one texel: filtering would only cost.
                smooth: paintedWidth !== implicitWidth || paintedHeight !== implicitHeight
                source: roleImage
            }
            Text {
                text: roleInformation
                textFormat: Text.PlainText
                color: "white"
                anchors.horizontalCenter: image.horizontalCenter
                anchors.top: image.bottom
            }
            MouseArea {
                anchors.fill: image
                hoverEnabled: true
                onEntered: delegate.state = "move"
                onExited: delegate.state = "unmove"
                onClicked: main.qmlSignalClicked(roleId)
            }

            states: [
                State {
                    name: "move"
                    PropertyChanges { target: image; width: 640; height: 480 }
                    PropertyChanges { target: delegate; z: 10 }
                },
                State {
                    name: "unmove"
                    PropertyChanges { target: image; width: 200; height: 200 }
                    PropertyChanges { target: delegate; z: 1 }
                }
            ]
            transitions: Transition {
                NumberAnimation { properties: "width,height,z"; duration: 500 }
            }
        }
    }
}
