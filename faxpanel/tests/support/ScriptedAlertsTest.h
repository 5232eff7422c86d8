// A test whose alerts are scripted (answered from `alerts`, never shown); afterwards Qt's alerts
// again, and no modal observer.
#pragma once

#include "ui/Alert.h"
#include "ui/WindowController.h"

#include <gtest/gtest.h>

#include <memory>

namespace velmora::faxtest {

class ScriptedAlertsTest : public ::testing::Test {
protected:
    void SetUp() override {
        alerts = std::make_shared<ui::ScriptedAlertPresenter>();
        ui::setAlertPresenter(alerts);
    }
    void TearDown() override {
        ui::WindowController::setModalObserver({});
        ui::setAlertPresenter(std::make_shared<ui::QtAlertPresenter>());
    }
    std::shared_ptr<ui::ScriptedAlertPresenter> alerts;
};

} // namespace velmora::faxtest
