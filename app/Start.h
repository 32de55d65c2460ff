#pragma once
#include "control/RunEnd.h"

#include <memory>

class Example;
class Msg;

// Carries the dialogs of the start and of the end of a run, and keeps the
// first window it brings up for the whole run. Never shown itself.
class Start : public RunEnd
{
    Q_OBJECT
public:
    explicit Start(QWidget *parent = nullptr);
    ~Start() override;

    void pre_start();
    void open_input_dialog();
    void output_dialog() override;

    std::unique_ptr<Example> example;
    std::unique_ptr<Msg> msg_folder; // only when the folder was just created
};

// Makes the quit of the control window end the run through a new Start.
void install_run_end();

// Runs the whole start sequence on construction.
class Init
{
public:
    Init();
    Start inizio;
};
