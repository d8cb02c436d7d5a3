// The floor for start-up: the smallest Qt Widgets program that shows a window with a line of text. At
// its first paint it writes the latch character "a" to the tty it is given, so bench/measure_service.py
// times it from the start of the process to that byte, as it times the programs to their first frame.
//
//     qt_firstpaint TTY
//
// Runs until SIGTERM.
#include <QApplication>
#include <QLabel>
#include <QWidget>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

class FirstPaint : public QWidget {
public:
    explicit FirstPaint(int fd) : m_fd(fd) {}

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QWidget::paintEvent(event);
        if (m_fd < 0)
            return;
        if (::write(m_fd, "a", 1) != 1)
            std::perror("first paint");
        m_fd = -1;
    }

private:
    int m_fd;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: qt_firstpaint TTY\n");
        return 2;
    }
    QApplication app(argc, argv);
    const int fd = ::open(argv[1], O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        std::perror(argv[1]);
        return 1;
    }
    FirstPaint window(fd);
    window.setWindowTitle(QStringLiteral("Sorvik"));
    window.setFixedSize(350, 191);
    QLabel label(QStringLiteral("12:00:00"), &window);
    label.move(24, 168);
    window.show();
    return app.exec();
}
