#pragma once
#include "widgets/Styles.h"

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

inline constexpr const char *kMsgStyle = kepo::kProgressBarStyle;
