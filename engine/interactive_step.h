#pragma once
// An interactive step of an action: a form the user works through while the run waits,
// such as the Partitions dialog of low level initialization. The action makes the step
// (what the form needs, and a safe outcome until the form gives the user's) and hands
// it to its view. The window shows its form as a dialog in the window's thread while the
// worker waits; the console runs a form of its own on the terminal. A view that has no
// form for a kind of step does not offer the step.
#include <functional>
#include <utility>
#include <vector>

namespace drovask {

class TInteractiveStep {
  public:
    virtual ~TInteractiveStep() = default;
};

// The forms of one view, one for each kind of step (a class derived from
// TInteractiveStep). Filled before a run starts; read from the run's thread after.
class TStepForms {
  public:
    using TForm = std::function<void(TInteractiveStep&)>;

    template <class Step>
    void Add(std::function<void(Step&)> form) {
        m_forms.push_back(
            {[](const TInteractiveStep& step) {
                 return dynamic_cast<const Step*>(&step) != nullptr;
             },
             [form = std::move(form)](TInteractiveStep& step) { form(static_cast<Step&>(step)); }});
    }

    // The form for the step's kind; null when there is none.
    const TForm* FormFor(const TInteractiveStep& step) const {
        for (const TEntry& entry : m_forms) {
            if (entry.accepts(step))
                return &entry.form;
        }
        return nullptr;
    }

  private:
    struct TEntry {
        std::function<bool(const TInteractiveStep&)> accepts;
        TForm form;
    };
    std::vector<TEntry> m_forms;
};

}  // namespace drovask
