// `fildor-bench rules [--iterations N]`: RuleExtractor::extract over a two-page German letter.
#include <chrono>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "BenchCommand.h"
#include "BenchOutput.h"
#include "core/RuleExtractor.h"

namespace fildor::bench {
namespace {

// Times repeated rule extraction over one fixed letter that is built in memory, with a form feed
// between its two pages. The command runs some untimed passes first, then the timed loop, and
// prints the mean time of one pass. The letter and the timestamp are made once, so the passes all
// work on the same input.
std::string twoPageLetter() {
    std::string page =
        "Stadtwerke Beispiel GmbH\nMusterstraße 1\n12345 Beispielstadt\n\nFrau Erika Mustermann\n"
        "Hauptstraße 5\n54321 Musterhausen\n\nKundennummer: K-123456\nRechnungsnummer: 2025-0314\n"
        "Datum: 14.03.2025\n\nBetreff: Jahresabrechnung Strom 2024\n\nSehr geehrte Frau Mustermann,\n\n"
        "wir danken Ihnen für Ihr Vertrauen und übersenden Ihnen hiermit die Jahresabrechnung für den "
        "Abrechnungszeitraum vom 01.01.2024 bis 31.12.2024. Der Zählerstand wurde am 31.12.2024 abgelesen.\n";
    std::string body;
    for (int i = 0; i < 18; ++i) {
        body += "Position " + std::to_string(i + 1) +
                " Arbeitspreis Verbrauch 245 kWh zu 0,3120 EUR/kWh netto 76,44 EUR, Grundpreis anteilig "
                "12,50 EUR, Mehrwertsteuer 19 % 16,90 EUR.\n";
    }
    std::string ending =
        "\nGesamtbetrag 1.119,00 EUR\nDer Betrag wird am 28.03.2025 von Ihrem Konto abgebucht.\n"
        "Mit freundlichen Grüßen\nIhre Stadtwerke Beispiel\nservice@stadtwerke-beispiel.de\n";
    return page + body + "\f" + body + ending;
}

int run(const std::vector<std::string>& args) {
    int iterations = 2000;
    for (std::size_t i = 0; i < args.size(); ++i) {
        // An "--iterations" without a value after it fails this test too and ends in the
        // UsageError below.
        if (args[i] == "--iterations" && i + 1 < args.size()) {
            iterations = wholeNumber(args[++i], "--iterations", 1);
        } else {
            throw UsageError("unknown argument " + args[i]);
        }
    }
    const std::string letter = twoPageLetter();
    const auto now = std::chrono::system_clock::now();
    // Collects the keyword counts of all passes and is printed as "check", so the extraction
    // results are used and the loops cannot be dropped as dead work. With 5 keywords per pass and
    // 2000 iterations it would be (20 + 2000) * 5 = 10100.
    std::size_t sink = 0;
    // Twenty passes before the clock starts keep first-use costs out of the mean.
    for (int i = 0; i < 20; ++i) sink += RuleExtractor::extract(letter, now).schlagworte.size();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < iterations; ++i) sink += RuleExtractor::extract(letter, now).schlagworte.size();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // The mean per pass: 2000 iterations in 50 ms are 50000 / 2000 = 25 microseconds. The count is
    // at least 1, so the division is defined.
    const double microseconds = std::chrono::duration<double, std::micro>(elapsed).count() / iterations;
    printLine({{"bench", "rule_extract"},
               {"iterations", iterations},
               {"bytes", letter.size()},
               {"us_per_op", microseconds},
               {"check", sink}});
    return 0;
}

const bool registered = registerCommand("rules", "rules [--iterations N]", run);

}  // namespace
}  // namespace fildor::bench
