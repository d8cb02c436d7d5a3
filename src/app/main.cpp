#include "Application.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    Application::configure();
    SystemServices services;
    Application sorvik(services);
    sorvik.start();
    return app.exec();
}
