#pragma once
// The "KI" tab: the analysis mode, the engine of the local mode, the OpenAI key and model id.
// It shows what runs here (the local model's phase, the system model, the local server), offers
// the model ids the key can use, and tests key and model with one real analysis. Network work
// runs off the main thread; its answers are applied on the main thread.

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <QWidget>

#include "ai/LocalModelState.h"
#include "ai/OllamaAnalyzer.h"
#include "ai/OpenAIAnalyzer.h"
#include "app/AppSettings.h"
#include "core/RunPool.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace fildor {

class ApiKeyField;
class ModePicker;
class ModelStatusRow;
class SettingsObservation;
class StatusRow;

struct AITabSetup {
    OpenAIConnection openAI{};
    OllamaConnection server{};
    // How long the key field waits after the last keystroke before it stores the key.
    std::chrono::milliseconds keyWriteDelay{500};
};

class AITab : public QWidget {
    Q_OBJECT
public:
    AITab(AppSettings& settings, LocalModelState& localModel, AITabSetup setup = {}, QWidget* parent = nullptr);
    ~AITab() override;

    // What "Testen" shows of a test's outcome: the key and any request header are never part of it.
    static QString testResultText(const std::optional<std::string>& failure, const std::string& key);

    ModePicker* modePicker() const { return mode_; }
    QComboBox* enginePicker() const { return engine_; }
    ModelStatusRow* modelRow() const { return modelRow_; }
    StatusRow* systemModelRow() const { return systemModel_; }
    StatusRow* serverRow() const { return server_; }
    ApiKeyField* keyField() const { return key_; }
    QLineEdit* modelField() const { return model_; }
    QToolButton* modelsButton() const { return models_; }
    QPushButton* testButton() const { return test_; }
    QProgressBar* testSpinner() const { return spinner_; }
    QLabel* testResultLabel() const { return result_; }
    const std::vector<std::string>& offeredModels() const { return offered_; }
    // How many probes and model lists have come back, shown or dropped.
    int probesAnswered() const { return probesAnswered_; }
    int modelsAnswered() const { return modelsAnswered_; }

    void runTest();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void showSettings(Setting setting);
    void probeServer();
    void askForModels();
    void showModels(std::vector<std::string> ids);
    void showTestState();

    AppSettings& settings_;
    AITabSetup setup_;
    std::stop_source stop_;

    ModePicker* mode_;
    QComboBox* engine_;
    ModelStatusRow* modelRow_;
    StatusRow* systemModel_;
    StatusRow* server_;
    ApiKeyField* key_;
    QLineEdit* model_;
    QToolButton* models_;
    QPushButton* test_;
    QProgressBar* spinner_;
    QLabel* result_;

    bool shown_ = false;
    unsigned probeRequest_ = 0;
    // Model lists answer in any order; only the one asked for the newest key is shown.
    unsigned modelsRequest_ = 0;
    std::string keyAskedFor_;
    std::vector<std::string> offered_;
    int probesAnswered_ = 0;
    int modelsAnswered_ = 0;
    bool testing_ = false;
    std::optional<QString> testResult_;
    std::unique_ptr<SettingsObservation> observation_;
    // The probe, the model lists and the test: stopped when the tab goes, and waited for (a stopped
    // request ends within milliseconds) before anything they read goes.
    RunPool requests_{3};
};

}  // namespace fildor
