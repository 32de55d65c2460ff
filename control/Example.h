/*
 * Declares the control window with the style sheets, title and information text it uses. The
 * widgets are plain pointers owned through Qt's parent tree, while the RunEnd and the web page
 * window are held by unique_ptr and go when they are replaced, reset or the window is destroyed.
 * The constructor fills the widget pointers through initUI(), and the slots then work on them.
 */
#pragma once
#include <QWidget>
#include <memory>

class QFrame;
class QPushButton;
// Only declared here, so the destructor of Example has to be defined where the class is complete.
class RunEnd;
class ScrollLabel;

// The control window: the button row, the list window and the information panel.
class Example : public QWidget
{
    Q_OBJECT
public:
    explicit Example(QWidget *parent = nullptr);
    ~Example() override;

    // Set once by initUI() and not owned through these pointers: the widgets are descendants of
    // this window and must not be deleted separately.
    QPushButton *btn = nullptr;
    QFrame *frame_1 = nullptr;
    QPushButton *btn_path = nullptr;
    QPushButton *btn_browser_on = nullptr;
    QPushButton *btn_browser_off = nullptr;
    QPushButton *btn_info_open = nullptr;
    QPushButton *btn_info_close = nullptr;
    ScrollLabel *label = nullptr;
    std::unique_ptr<RunEnd> out;    // carries the end of the run
    std::unique_ptr<QWidget> brows; // the web page window while it is open (a Browser, from its plugin)

public slots:
    void getpath();
    void stop_process();
    void getbrow();
    void closebrow();
    void info_open();
    void info_close();

private:
    // Called once, by the constructor; the slots rely on the widgets it makes.
    void initUI();
};

// The style constants and the title are read with fromLatin1, so a character outside Latin-1 would
// come out wrong; kInfoText is read as UTF-8.
inline constexpr const char *kWhiteButtonStyle =
    "QPushButton {background-color: rgb(255, 255,255);font-size: 12px;font-weight: bold;color: rgb(0, 0, 0);"
    "border-radius: 10px;border : 1px solid black;}QPushButton:pressed{background-color: rgb(180, 180,180);"
    "font-size: 12px;font-weight: bold;color: rgb(0, 0, 0);border-radius: 10px;border : 1px solid black;}";

inline constexpr const char *kRedButtonStyle =
    "QPushButton {background-color: rgb(180, 0, 0);font-size: 14px;font-weight: bold;color: rgb(255,255, 255);"
    "border-radius: 10px;border : 1px solid black;}QPushButton:pressed {font-size: 14px;font-weight: bold;"
    "border-radius : 10; color: rgb(80, 0, 0);border : 1px solid black; background-color: rgb(230, 230, 230)}";

inline constexpr const char *kInfoOpenStyle =
    "QPushButton{background-color: rgb(255, 255,255);font-size: 12px;font-weight: bold;color: rgb(0, 0, 0);"
    "border-radius: 10px;}";

inline constexpr const char *kInfoCloseStyle =
    "QPushButton{background-color: rgb(180, 180,180);font-size: 12px;font-weight: bold;color: rgb(0, 0, 0);"
    "border-radius: 10px;}";

inline constexpr const char *kInfoPanelStyle =
    "QLabel{spacing: 3px;padding: 2px 10px;background-color: rgb(20,20,20);color: rgb(255,255,255);"
    "border-radius: 5px;}";

inline constexpr const char *kWindowTitle = "KEPO - Tornak Images Viewer V 1.0";

extern const char *const kInfoText;
