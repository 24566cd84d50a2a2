// A second process for the drag tests: a small window that starts a drag of the given
// bytes under the given MIME type when pressed. Prints "ready x y" (the window's centre
// on the screen) once shown, and "done <action>" when the drag ends.
//   catalogdragsource <mime type> <payload in hex>
#include "testsupport/gldriver.h"

#include <QApplication>
#include <QDrag>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QTimer>

#include <cstdio>

namespace {

class Source : public QLabel
{
public:
    Source(QString type, QByteArray payload)
        : QLabel(QStringLiteral("drag me"))
        , _type(std::move(type))
        , _payload(std::move(payload))
    {}

protected:
    void mousePressEvent(QMouseEvent*) override
    {
        auto* drag = new QDrag(this);
        auto* data = new QMimeData;
        data->setData(_type, _payload);
        drag->setMimeData(data);
        const Qt::DropAction action = drag->exec(Qt::MoveAction | Qt::CopyAction, Qt::MoveAction);
        std::printf("done %d\n", int(action));
        std::fflush(stdout);
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    }

private:
    QString _type;
    QByteArray _payload;
};

} // namespace

int main(int argc, char** argv)
{
    TestSupport::keepGlDriverLoaded();
    QApplication app(argc, argv);
    if (argc != 3)
        return 2;
    Source source(QString::fromLatin1(argv[1]), QByteArray::fromHex(argv[2]));
    source.setGeometry(1500, 100, 160, 80);
    source.show();
    QTimer::singleShot(300, &source, [&] {
        const QPoint centre = source.mapToGlobal(source.rect().center());
        std::printf("ready %d %d\n", centre.x(), centre.y());
        std::fflush(stdout);
    });
    // Bounded: a drag that never starts or ends must not leave the process behind.
    QTimer::singleShot(30000, &app, &QCoreApplication::quit);
    return app.exec();
}
