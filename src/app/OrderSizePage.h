#pragma once

#include "app/GuardPage.h"

class QLineEdit;
namespace rules {
class OrderSizeGuard;
}
namespace ui {
class FieldNotice;
}

namespace app {

// The "Order Size Cap" tab page: the largest quantity of an order and its largest value in the
// base currency (empty for none), and the Engage button. Engaged, the fields are locked until
// Disengage.
class OrderSizePage : public GuardPage {
    Q_OBJECT
public:
    static constexpr int kTemplate = 151;
    static constexpr int kQuantityBox = 1073;
    static constexpr int kValueBox = 1074;
    static constexpr int kEngageButton = 1075;

    OrderSizePage(rules::OrderSizeGuard& guard, const rules::AccountView& account,
                  ui::Prompt& prompt, QWidget* parent = nullptr);

    bool ReadFields() override;
    void WriteFields();
    void ShowGuard() override;

    QLineEdit* quantityBox = nullptr;
    QLineEdit* valueBox = nullptr;
    ui::FieldNotice* quantityNotice = nullptr;
    ui::FieldNotice* valueNotice = nullptr;

protected:
    std::string DisengageQuestion() const override {
        return "Do you want to disengage the order size cap?";
    }
    std::string EngageQuestion(const rules::EngageContext&, std::optional<double>) const override;
    void ShowEngaged(bool engaged) override;

private:
    rules::OrderSizeGuard& guard_;
};

} // namespace app
