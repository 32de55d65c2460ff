#pragma once
#include <QWidget>
#include <functional>
#include <memory>

// Carries the end of a run once the quit is confirmed: the question on the
// temporary folder and the end of the process. The control window asks for
// one; the start of a run, which sits above it, says what it is.
class RunEnd : public QWidget
{
public:
    using QWidget::QWidget;
    virtual void output_dialog() = 0;

    using Factory = std::function<std::unique_ptr<RunEnd>()>;
    static void set_factory(Factory make);
    // Null until a factory is set.
    static std::unique_ptr<RunEnd> make();
};
