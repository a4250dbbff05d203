#include "app/menubar/status_title.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "base/numbers/money_format.h"
#include "base/time/iso8601.h"
#include "plan_usage/service_answer.h"

namespace tolvin::shellapp {

namespace BindingLimitShare {

std::optional<WindowReading> freshReading(const FeedWindow& window, double generatedAt) {
    if (!window.authoritativePct) return std::nullopt;
    const auto sampled = iso8601::parse(window.authoritativePct->sampledAt);
    if (!sampled || !(generatedAt - *sampled < kFreshSeconds)) return std::nullopt;
    const double value = window.authoritativePct->value;
    // std::round rounds halves away from zero; a NaN reads as 0.
    const double rounded = std::isnan(value) ? 0 : std::clamp(std::round(value), 0.0, 100.0);
    return WindowReading{static_cast<int>(rounded), window.nearLimit.value_or(false)};
}

std::optional<WindowReading> binding(const Feed& feed) {
    const auto generatedAt = iso8601::parse(feed.generatedAt);
    if (!generatedAt) return std::nullopt;
    const auto session = freshReading(feed.windows.session, *generatedAt);
    const auto week = freshReading(feed.windows.week, *generatedAt);
    if (!session) return week;
    if (!week) return session;
    return week->percent > session->percent ? week : session;
}

}  // namespace BindingLimitShare

namespace QuotaAlert {

bool isLimitedNow(const Feed& feed, double nowUnixSeconds) {
    if (!feed.quota.limitedUntil) return false;
    const auto until = iso8601::parse(*feed.quota.limitedUntil);
    return until && nowUnixSeconds < *until;
}

bool isActive(const Feed& feed, double nowUnixSeconds) {
    if (isLimitedNow(feed, nowUnixSeconds)) return true;
    const auto& w = feed.windows;
    return w.session.nearLimit.value_or(false) || w.week.nearLimit.value_or(false) ||
           w.weekTopModel.nearLimit.value_or(false);
}

}  // namespace QuotaAlert

namespace {

// The model weeks the feed's standing refusals hold at their limit at `now`: "Opus week", joined
// by " and " when there are more.
std::string modelWeeksReached(const Feed& feed, double nowUnixSeconds) {
    std::string reached;
    for (const FeedRefusal& refusal : feed.quota.refusals) {
        const ServiceAnswer::Limit limit = ServiceAnswer::limitOf(refusal.limit);
        const auto resetsAt = iso8601::parse(refusal.resetsAt);
        if (limit.window != ServiceAnswer::LimitWindow::modelWeek || limit.model.empty() ||
            !resetsAt || !(nowUnixSeconds < *resetsAt)) {
            continue;
        }
        std::string week(limit.model);
        week[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(week[0])));
        week += " week";
        if (reached.find(week) != std::string::npos) continue;
        if (!reached.empty()) reached += " and ";
        reached += week;
    }
    return reached;
}

}  // namespace

StatusTitle StatusTitle::compute(const Feed& feed, bool isCashState, double nowUnixSeconds) {
    if (isCashState) {
        return {MoneyFormat::menuTitle(feed.today.avoidableUsd),
                QuotaAlert::isActive(feed, nowUnixSeconds),
                {},
                modelWeeksReached(feed, nowUnixSeconds)};
    }
    // Only the binding window's own near-limit flag colours a subscriber's figure.
    const auto reading = BindingLimitShare::binding(feed);
    StatusTitle out;
    if (reading) {
        out.title = std::to_string(reading->percent) + "%";
        out.alert = reading->alert;
    }
    out.alert = out.alert || QuotaAlert::isLimitedNow(feed, nowUnixSeconds);
    out.reached = modelWeeksReached(feed, nowUnixSeconds);
    return out;
}

StatusTitle StatusTitle::withoutFeed(const std::optional<std::string>& projectsRootProblem) {
    StatusTitle out;
    out.why = projectsRootProblem.value_or(std::string());
    return out;
}

std::string StatusTitle::toolTip() const {
    std::string text = "tolvin";
    if (!title.empty()) text += ": " + title;
    if (!reached.empty()) {
        text += " (" + reached + " reached)";
    } else if (alert) {
        text += " (near the limit)";
    }
    if (title.empty() && !why.empty()) text += ": " + why;
    return text;
}

bool StatusTitleGate::changed(const StatusTitle& next) {
    if (last_ && *last_ == next) return false;
    last_ = next;
    return true;
}

std::string StatusTitle::labelGuide(const std::string& title) {
    if (title.empty()) return {};
    if (title.back() == '%') return "100%";
    std::string zeroed = title;
    for (char& c : zeroed) {
        if (c >= '0' && c <= '9') c = '0';
    }
    const std::string dollars = "$00.00";
    return zeroed.size() > dollars.size() ? zeroed : dollars;
}

}  // namespace tolvin::shellapp
