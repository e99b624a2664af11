/*
 * Builds the load page's chart model from the metric history and the current snapshot. loadCharts
 * returns only the collecting caption when there are fewer than two history points. Otherwise it
 * adds processor and memory sections through percentSection, which scales each fraction to percent
 * and caps it at 100. A temperature section follows when at least two points carry a reading, and
 * a network section and its legend follow only when the snapshot has a sensor report. Network
 * rates become MiB/s through kMiB, and networkTop sets that chart's ceiling from the history's
 * largest rate.
 */
#include "Tovik_Welmo/panel/model/LoadChartsModel.hpp"

#include "Tovik_Welmo/common/model/Localized.hpp"
#include "Tovik_Welmo/common/model/NumberTexts.hpp"
#include "Tovik_Welmo/common/model/SizeTexts.hpp"
#include "Tovik_Welmo/common/model/ValueTexts.hpp"
#include "core/common/Numbers.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace welmo {

namespace {

// Bytes in a mebibyte (1024 × 1024); dividing a byte rate by it gives the MiB/s that the network
// series and legend use.
constexpr double kMiB = 1048576.0;

// Labels each fixed axis value with formatShortest, keeping the order given.
std::vector<AxisMark> marks(std::initializer_list<double> values) {
    std::vector<AxisMark> out;
    for (double v : values) {
        out.push_back({v, formatShortest(v)});
    }
    return out;
}

// field picks which fraction of each point is plotted, cpu or memory, through a pointer to member;
// the axis is fixed at 0 … 100 with marks at 0, 50 and 100.
ChartSection percentSection(ChartSection::Kind kind, std::string title, std::string header, ChartColor color,
                            const MetricHistory& history, double MetricHistory::Point::*field) {
    ChartSection s;
    s.kind = kind;
    s.title = std::move(title);
    s.header = std::move(header);
    s.color = color;
    s.low = 0;
    s.high = 100;
    s.marks = marks({0, 50, 100});
    s.series.reserve(history.points.size());
    for (const auto& p : history.points) {
        // Only the top is clamped: a point's 0.42 becomes 42, 1.3 becomes 130 and is drawn at 100,
        // and a negative value stays negative.
        s.series.push_back({p.date, std::min(p.*field * 100, s.high)});
    }
    return s;
}

} // namespace

std::string periodCaption(double spanSeconds) {
    double s = std::trunc(spanSeconds);
    // Written as a negated comparison so that a NaN span takes the seconds branch.
    if (!(s >= 60)) {
        return localized("За последние ") + integerText(s, ToInteger::truncated) + localized(" с");
    }
    return localized("За последние ") + integerText(s / 60, ToInteger::truncated) + localized(" мин");
}

double networkTop(const MetricHistory& history) {
    if (history.points.empty()) {
        // With no points the ceiling is 1.1 × the 0.1 floor.
        return 0.11;
    }
    // The 0.1 MiB/s floor keeps a near-idle network from scaling a tiny line to full height; a
    // peak of 2 MiB/s gives a top of 2.2.
    double peak = 0.1;
    for (const auto& p : history.points) {
        for (double rate : {p.netIn / kMiB, p.netOut / kMiB}) {
            // A reading that is not a number has no height to make room for.
            if (std::isfinite(rate)) {
                peak = std::max(peak, rate);
            }
        }
    }
    return 1.1 * peak;
}

// Non-finite values are labelled as 0; the top sets the precision, so a top of 2.2 labels its
// middle 1.1 and a top of 22 labels it 11.
std::string networkMarkLabel(double value, double top) {
    if (!std::isfinite(value)) {
        value = 0;
    }
    return decimalText(value, top >= 10 ? 0 : 1);
}

LoadChartsModel loadCharts(const MetricHistory& history, const WelmoSnapshot& snapshot) {
    LoadChartsModel m;
    // Fewer than two points draw no line, so the model carries no sections, legend or period, only
    // the caption.
    if (history.points.size() < 2) {
        m.collecting = localized("Собираю данные…");
        return m;
    }
    const auto& metrics = snapshot.metrics;

    // The header shows the snapshot's current reading while the curve comes from history, so the
    // two need not match.
    m.sections.push_back(percentSection(ChartSection::Kind::processor, localized("Процессор"),
                                        integerText(metrics.cpu.usage * 100, ToInteger::rounded) + "% · " +
                                            freeCoresText(metrics.cpu.freeCores, metrics.cpu.logicalCores),
                                        ChartColor::blue, history, &MetricHistory::Point::cpu));

    m.sections.push_back(percentSection(ChartSection::Kind::memory, localized("Память"),
                                        memoryText(metrics.memory.usedBytes, metrics.memory.totalBytes) +
                                            localized(" · давление: ") +
                                            pressureText(metrics.memory.pressure),
                                        ChartColor::purple, history, &MetricHistory::Point::memory));

    ChartSection temperature;
    temperature.kind = ChartSection::Kind::temperature;
    temperature.title = localized("Температура");
    temperature.color = ChartColor::orange;
    temperature.low = kTemperatureLow;
    temperature.high = kTemperatureHigh;
    temperature.marks = marks({30, 70, 110});
    // Points without a reading are skipped rather than plotted as zero, so the curve can jump
    // across time; newest ends as the last reading kept.
    std::optional<double> newest;
    for (const auto& p : history.points) {
        if (p.cpuCelsius) {
            temperature.series.push_back({p.date, std::min(*p.cpuCelsius, temperature.high)});
            newest = *p.cpuCelsius;
        }
    }
    // A single reading is not a curve.
    if (temperature.series.size() >= 2) {
        // newest is set here because every entry in the series, of which there are at least two,
        // stored one.
        temperature.header =
            localized("процессор ") + integerText(*newest, ToInteger::truncated) + localized(" °C");
        m.sections.push_back(std::move(temperature));
    }

    // Without a sensor report there is no network section and the legend keeps its empty strings.
    if (snapshot.sensors) {
        ChartSection network;
        network.kind = ChartSection::Kind::network;
        network.title = localized("Сеть");
        network.header = networkText(snapshot.sensors);
        network.color = ChartColor::green;
        network.low = 0;
        network.high = networkTop(history);
        // Marks at 0, half and the top: a top of 2.2 gives marks at 0, 1.1 and 2.2.
        for (double v : {0.0, network.high / 2, network.high}) {
            network.marks.push_back({v, networkMarkLabel(v, network.high)});
        }
        network.series.reserve(history.points.size());
        network.outgoing.reserve(history.points.size());
        for (const auto& p : history.points) {
            // Unlike the percent sections these are not capped; networkTop already puts every
            // finite rate below the top.
            network.series.push_back({p.date, p.netIn / kMiB});
            network.outgoing.push_back({p.date, p.netOut / kMiB});
        }
        m.sections.push_back(std::move(network));
        m.legend = {localized("входящий"), localized("исходящий"), localized("МБ/с")};
    }

    m.period = periodCaption(history.span());
    return m;
}

} // namespace welmo
