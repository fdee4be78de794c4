// The window's run view hosts an interactive step of an action: the worker waits while
// the window's thread shows the step's dialog, and goes on with what the user chose.
#include "app/gui_run_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QInputDialog>
#include <QTest>
#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "engine/interactive_step.h"
#include "tests/gui/gui_test_support.h"
#include "tests/gui/modal_script.h"

namespace drovask {
namespace {

using testing::ModalScript;

using testing::WaitFor;

// A step whose form asks for a name; its safe outcome is no name.
struct TNameStep : TInteractiveStep {
    std::string name = "(none)";
    std::thread::id shownOn;
};

struct TOtherStep : TInteractiveStep {};

class GuiRunViewStepTest : public ::testing::Test {
  protected:
    GuiRunViewStepTest()
        : view(&window, [](const std::string&, const std::string&, TMsgIcon, TMsgButtons) {
              ADD_FAILURE() << "a question instead of the form";
              return TMsgAnswer::No;
          }) {
        view.AddForm<TNameStep>([this](TNameStep& step) {
            step.shownOn = std::this_thread::get_id();
            ++formsShown;
            QInputDialog dialog(&window);
            dialog.setLabelText("Name:");
            if (dialog.exec() == QDialog::Accepted)
                step.name = dialog.textValue().toStdString();
        });
    }

    // Runs the step from a worker thread, as an action does, and waits for it to return.
    bool HostOnWorker(TInteractiveStep& step) {
        bool hosted = false;
        std::thread worker([&] {
            hosted = view.RunInteractiveStep(step);
            workerDone = true;
        });
        const bool returned = WaitFor([&] { return workerDone.load(); });
        EXPECT_TRUE(returned) << "the worker still waits";
        if (!returned)
            view.Detach();  // no further form; the dialog that is up is left to the script
        worker.join();
        return hosted;
    }

    QWidget window;
    TGuiRunView view;
    std::atomic<bool> workerDone{false};
    int formsShown = 0;
};

TEST_F(GuiRunViewStepTest, TheWorkerWaitsForTheDialogAndGetsTheAnswer) {
    struct Case {
        const char* title;
        bool accept;
        const char* name;
    } const cases[] = {
        {"OK with a name", true, "STICK"},
        {"Cancel keeps the safe outcome", false, "(none)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        workerDone = false;
        bool workerWaited = false;
        ModalScript script;
        script.Then<QInputDialog>([&](QInputDialog& dialog) {
            // The worker is still in the step; that it waited for the answer shows in the
            // name it returns, which only the dialog gives.
            workerWaited = !workerDone;
            dialog.setTextValue("STICK");
            if (c.accept)
                dialog.accept();
            else
                dialog.reject();
        });
        TNameStep step;
        EXPECT_TRUE(HostOnWorker(step));
        EXPECT_TRUE(script.Done()) << "no dialog came up";
        EXPECT_TRUE(workerWaited) << "the worker went on while the dialog was up";
        EXPECT_EQ(step.shownOn, std::this_thread::get_id()) << "not shown by the window's thread";
        EXPECT_EQ(step.name, c.name);
    }
    EXPECT_EQ(formsShown, 2);
}

TEST_F(GuiRunViewStepTest, AStepWithoutAFormIsNotTaken) {
    TOtherStep other;
    EXPECT_FALSE(HostOnWorker(other));
    EXPECT_EQ(formsShown, 0);
}

// The window is going away: no dialog comes up and the step keeps its safe outcome.
TEST_F(GuiRunViewStepTest, ADetachedViewShowsNoFormAndKeepsTheSafeOutcome) {
    view.Detach();
    TNameStep step;
    EXPECT_TRUE(HostOnWorker(step));
    EXPECT_EQ(formsShown, 0);
    EXPECT_EQ(step.name, "(none)");
}

}  // namespace
}  // namespace drovask
