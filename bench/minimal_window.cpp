// The reference for the app's start: the least Qt Widgets program that maps a window.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.resize(1280, 800);
    window.setWindowTitle(QStringLiteral("minimal"));
    window.show();
    return app.exec();
}
