#pragma once
#include <QWidget>
#include <memory>

class Example;
class QLabel;
class QProgressBar;
class QTimer;

// The frameless notice announcing a just created KEPO_Temp. It brings up the
// control window itself and keeps it; after four seconds it hides itself.
class Msg : public QWidget
{
    Q_OBJECT
public:
    Msg();
    ~Msg() override;

    std::unique_ptr<Example> example_1;
    QLabel *label = nullptr;
    QProgressBar *pbar = nullptr;
    std::unique_ptr<QTimer> timer; // no parent: held here so that it goes with the notice

public slots:
    void handleTimer();
};

inline constexpr const char *kMsgText =
    "<center><p>'E' stata creata la cartella</p></center><center><p style='color:red;'>KEPO_Temp</p></center>"
    "<center><p>sul Desktop</p></center>";

inline constexpr const char *kMsgStyle =
    "QProgressBar {border: 1px solid rgb(180,0,0);border-radius: 5px;text-align: center;"
    "background-color: rgb(230,230,230);color: black;font: bold 14px;}"
    "QProgressBar::chunk {background-color: rgb(250,250,0);border-radius: 5px;}";
