#pragma once
// A chat whose streams stay open until the caller ends them through the handlers it kept.
#include "ondira/OndiraClient.h"

namespace ondiratest {

class HeldChat : public ostrel::tessan::ondira::OndiraApi
{
public:
    qint64 chatStream(const QJsonArray &, const QJsonObject &, ostrel::tessan::ondira::ChatHandlers given) override
    {
        handlers = std::move(given);
        return ++requests;
    }
    void cancel(qint64) override {}
    void assist(const ostrel::tessan::ondira::AssistRequest &,
                std::function<void(ostrel::tessan::ondira::AssistResult)>) override
    {
    }
    void summary(const ostrel::tessan::ondira::SummaryRequest &,
                 std::function<void(ostrel::tessan::ondira::SummaryResult)>) override
    {
    }
    ostrel::tessan::ondira::ChatHandlers handlers;
    qint64 requests = 0;
};

} // namespace ondiratest
