// Another program that files are dragged out of, as from a file manager, for
// the window's end-to-end tests on a real X server:
//
//     xdnd_source X Y FILE...
//
// shows a small window at (X, Y) on the screen; a press on it starts a drag
// that offers the files as text/uri-list with the copy action only. It says
// what happens on stdout, one line each, so a test can wait on it:
//   "ready"            the window is on the screen and painted;
//   "dragging"         the drag holds the pointer (after the press);
//   "action copy|none" the target under the pointer accepts the drop or not;
//   "dropped copy|none" the drag ended, and how.
// It ends (with 0) when its stdin closes. Not before: the target reads the
// files' names from it only after the drop, as from any drag source.
//
// Single-threaded: everything runs on the GUI thread.

#include <QApplication>
#include <QDrag>
#include <QFileInfo>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QSocketNotifier>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <unistd.h>

#include <cstdio>
#include <utility>

namespace {

void say(const char* line) {
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

const char* actionName(Qt::DropAction action) {
    switch (action) {
        case Qt::CopyAction:
            return "copy";
        case Qt::MoveAction:
            return "move";
        case Qt::LinkAction:
            return "link";
        default:
            return "none";
    }
}

class Source : public QWidget {
public:
    explicit Source(QList<QUrl> urls) : urls_(std::move(urls)) {
        setWindowTitle(QStringLiteral("Drag source"));
        setFixedSize(96, 96);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), QColor(40, 110, 200));
        if (!painted_) {
            painted_ = true;
            say("ready");
        }
    }

    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton || dragging_) return;
        dragging_ = true;
        auto* data = new QMimeData;
        data->setUrls(urls_);
        auto* drag = new QDrag(this);
        drag->setMimeData(data);
        QObject::connect(drag, &QDrag::actionChanged, [](Qt::DropAction a) {
            std::fprintf(stdout, "action %s\n", actionName(a));
            std::fflush(stdout);
        });
        // Runs inside the drag's own loop, so the pointer is held by then.
        QTimer::singleShot(0, this, [] { say("dragging"); });
        const Qt::DropAction result = drag->exec(Qt::CopyAction, Qt::CopyAction);
        std::fprintf(stdout, "dropped %s\n", actionName(result));
        std::fflush(stdout);
    }

private:
    QList<QUrl> urls_;
    bool painted_ = false;
    bool dragging_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    bool okX = false, okY = false;
    const int x = args.size() > 1 ? args[1].toInt(&okX) : 0;
    const int y = args.size() > 2 ? args[2].toInt(&okY) : 0;
    if (!okX || !okY || args.size() < 4) {
        std::fputs("usage: xdnd_source X Y FILE...\n", stderr);
        return 2;
    }
    QList<QUrl> urls;
    for (qsizetype i = 3; i < args.size(); ++i)
        urls.push_back(QUrl::fromLocalFile(QFileInfo(args[i]).absoluteFilePath()));

    Source source(urls);
    // There is no window manager on the test's X server: the place asked for
    // is the place the window gets.
    source.move(x, y);
    source.show();

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&input] {
        char buf[256];
        if (::read(STDIN_FILENO, buf, sizeof buf) <= 0) {
            input.setEnabled(false);
            QApplication::exit(0);
        }
    });
    return QApplication::exec();
}
