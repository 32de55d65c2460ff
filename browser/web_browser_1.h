#pragma once
#include <QMainWindow>
#include <QPoint>

class QMouseEvent;
class QShowEvent;
class QStatusBar;
class QWebEngineProfile;
class QWebEngineView;

// The frameless window showing the program's web page.
class Browser : public QMainWindow
{
    Q_OBJECT
    // Readable where only the plugin knows the class.
    Q_PROPERTY(QPoint oldPos MEMBER oldPos)
public:
    Browser();
    ~Browser() override;

    QWebEngineView *browser = nullptr;
    QStatusBar *status = nullptr;
    QPoint oldPos;

protected:
    void showEvent(QShowEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    // Off the record: the page's storage lives in memory and goes with the window.
    QWebEngineProfile *m_profile = nullptr;
};
