#!/usr/bin/env python3
"""The built user manuals hold what a user reads in the window, word for word, in each language.

What they must hold is read from the sources, not kept in a list of its own, so that a slider, a view or
an engine sentence added later without its place in the manual makes this test fail:

  - every slider's label (the titles given to AdjustPage's slider rows) and every view button's label (the
    texts paired with a VIEW_ constant) in ui/, in English and as the Spanish catalogue translates them;
  - every sentence the engine can leave in its status or start error (the SENTENCE_ and STATUS_ constants,
    the sentences it formats, the literal texts it hands back, the camera-open steps), found in src/ apart
    from tests, fakes and fuzzing; in Spanish the catalogue's translation, else the English sentence the
    window then shows. A formatted sentence must appear up to its first formatted value.

The manuals' text is read back with pdftotext (poppler-utils); line breaks, page feet, runs of spaces and
the typeface's ligatures do not count.

  manual_text_test.py --source-root DIR --en EN.pdf --es ES.pdf
"""
import argparse
import pathlib
import re
import subprocess
import sys
import unicodedata
import xml.etree.ElementTree as ET

STRING = r'"((?:[^"\\]|\\.)*)"'


def unescape(text):
    return bytes(text, "utf-8").decode("unicode_escape").encode("latin-1").decode("utf-8")


def sources(folder, suffixes):
    for path in sorted(folder.rglob("*")):
        if path.suffix not in suffixes or not path.is_file():
            continue
        parts = set(path.parts)
        name = path.name
        if "testing" in parts or "fuzz" in parts or "_unittest" in name or "_test" in name or "fuzzer" in name:
            continue
        yield path, path.read_text(encoding="utf-8", errors="replace")


def window_labels(root):
    sliders, views = [], []
    for path, text in sources(root / "ui", {".cpp"}):
        for match in re.finditer(r'add_slider_row\(\s*[^,]+,\s*"\w+",\s*MainWindowText::tr\(' + STRING, text):
            sliders.append(unescape(match.group(1)))
        for match in re.finditer(r'\{\s*MainWindowText::tr\(' + STRING + r'\)\s*,\s*VIEW_\w+\s*\}', text):
            views.append(unescape(match.group(1)))
    return sliders, views


def engine_sentences(root):
    found = set()
    for path, text in sources(root / "src", {".cpp", ".h"}):
        if "source" in path.relative_to(root / "src").parts[:1]:
            continue  # the camera program's own code: it reports nothing to the window
        # Adjacent literals (a sentence split over lines) are one text.
        joined = re.sub(r'"\s*\n\s*"', "", text)
        patterns = [
            r'\b(?:SENTENCE|STATUS)_\w+(?:\[\])?\s*=\s*' + STRING,
            r'\bsentence\(\s*' + STRING,
            r'\*error_text\s*=\s*' + STRING,
        ]
        for pattern in patterns:
            for match in re.finditer(pattern, joined):
                found.add(unescape(match.group(1)))
        for match in re.finditer(r'\breport_open_failure\(\s*' + STRING, joined):
            found.add(unescape(match.group(1)) + " (hr=0x%08lx)")
    return sorted(found)


def catalogue(root):
    contexts = {}
    for context in ET.parse(root / "assets" / "translations" / "lumora_es.ts").getroot().iter("context"):
        name = context.findtext("name")
        table = contexts.setdefault(name, {})
        for message in context.iter("message"):
            translation = message.find("translation")
            if translation is not None and translation.text and translation.get("type") != "unfinished":
                table[message.findtext("source")] = translation.text
    return contexts


def shown_part(sentence):
    """A formatted sentence as far as its first formatted value ("... (hr=0x%08lx)." -> "... (hr=0x")."""
    return re.split(r"%[-0-9.]*l?[a-z]", sentence, maxsplit=1)[0]


def manual_text(pdf):
    text = subprocess.run(["pdftotext", "-enc", "UTF-8", str(pdf), "-"], check=True, capture_output=True,
                          text=True).stdout
    lines = [line for line in text.replace("\f", "\n").splitlines()
             if not re.fullmatch(r".* · \d+", line.strip())]  # the page feet
    return normal(" ".join(lines))


def normal(text):
    """Runs of white space as one space; compatibility forms (the typeface's "fi" ligature) as their letters."""
    return " ".join(unicodedata.normalize("NFKC", text).split())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source-root", required=True, type=pathlib.Path)
    parser.add_argument("--en", required=True, type=pathlib.Path)
    parser.add_argument("--es", required=True, type=pathlib.Path)
    args = parser.parse_args()
    root = args.source_root

    sliders, views = window_labels(root)
    sentences = engine_sentences(root)
    # What the window has today: a reader that finds less has lost track of the sources.
    problems = []
    if len(sliders) < 7:
        problems.append(f"found {len(sliders)} slider labels in ui/ (the window has at least 7): {sliders}")
    if len(views) < 4:
        problems.append(f"found {len(views)} view labels in ui/ (the window has 4): {views}")
    if len(sentences) < 15:
        problems.append(f"found {len(sentences)} engine sentences in src/ (at least 15): {sentences}")
    translations = catalogue(root)
    window, engine = translations.get("MainWindow", {}), translations.get("engine", {})

    checked = 0
    for language, pdf in (("en", args.en), ("es", args.es)):
        if not pdf.is_file():
            problems.append(f"{pdf} was not built")
            continue
        text = manual_text(pdf)
        expected = []
        for label in sliders + views:
            if language == "es" and label not in window:
                problems.append(f"the Spanish catalogue has no translation of the label {label!r}")
                continue
            expected.append(("label", window[label] if language == "es" else label))
        for sentence in sentences:
            shown = engine.get(sentence, sentence) if language == "es" else sentence
            expected.append(("engine sentence", shown_part(shown)))
        for kind, wanted in expected:
            checked += 1
            needle = normal(wanted)
            if needle not in text:
                problems.append(f"{pdf.name} lacks the {kind} {needle!r}")

    for problem in problems:
        print("FAIL:", problem)
    print(f"{len(sliders)} slider labels, {len(views)} view labels, {len(sentences)} engine sentences; "
          f"{checked} texts checked in the two manuals")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
