// entry - the control application's three ways of running and the start of the window.
//
//   Lumora                  the window (one instance per user), in the language of --lang when given
//   Lumora --selftest       runs the engine on the first camera for 5 s, writes "lumo_selftest.txt" to
//                           the temporary folder; exit 0 on PASS (>= 60 pictures), 1 on FAIL
//   Lumora --check-imports  checks that everything the window needs is present, shows nothing
//
// Threads: main thread. Fails: exit code 1 when the engine cannot be loaded or the self-test fails;
//   a second instance tells the user and exits 0.
#pragma once

#include <optional>
#include <string>

#include <QString>
#include <QStringList>

namespace lumora::ui {

// The first --lang=CODE or "--lang CODE" whose code, up to its first "-" and in lower case, is a
// supported language; that lower-case code. Values that do not count are skipped.
std::optional<QString> language_from_args(const QStringList& args);

// The temporary folder's "lumo_selftest.txt".
QString selftest_report_path();

struct SelftestOptions {
    QString report_path = selftest_report_path();
    std::string library_path;  // empty: the binding's own search
    int duration_ms = 5000;
    int pass_pictures = 60;
};

// Runs the self-test and writes its report; 0 on PASS, 1 on FAIL. Needs no Qt application object.
int selftest(const SelftestOptions& options = {});

// What the window needs that could be missing from an installation; empty when all is there.
QStringList missing_parts();
// 0 when nothing is missing; otherwise prints what is missing and returns 1.
int check_imports();

// The program: the mode from the arguments, then the window's start in its fixed order.
int run_application(int argc, char** argv);

}  // namespace lumora::ui
