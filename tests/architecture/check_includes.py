#!/usr/bin/env python3
"""Checks the include rules of the layers under app/ (docs/architecture.md).

  * app/core includes nothing above it: only app/core and common.
  * app/store and app/cloud (logic) never include the UI kit, the shell or a widget header.
  * app/ui (the UI kit) never includes a page or the shell.
  * A page's folder never includes another page's header, nor the shell; only the shell
    (app/shell) knows every page.
  * The side doors closed for good (SIDE_DOORS): the list model is the UI kit's, QR codes
    are drawn by app/qr alone, and the settings and PIX pages reach no other page area
    (configuration values come from app/core/config.h, the sale in progress through
    PageContext).

Usage: check_includes.py <app folder>      exit 1 and one line per broken rule
       check_includes.py --self-test        plants each kind of break and expects it found
"""
import pathlib
import re
import sys
import tempfile

INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^">]+)[">]', re.M)
PAGE_AREAS = {"pos", "catalogue", "backoffice", "payments", "printing", "reports"}
LOGIC_AREAS = {"core", "store", "cloud", "qr"}
OTHER_PAGE_AREAS = r"app/(pos|catalogue|backoffice|printing|reports)/.*"

# (who, what they include, why): regular expressions over the including file's path under
# the tree's root and over the included name.
SIDE_DOORS = [
    (r"app/(?!ui/)", r"app/(?!ui/)[^/]+/\w*table_model\.h",
     "the list model is the UI kit's (app/ui/table_model.h)"),
    (r"app/(?!qr/|probe/)", r"qrcodegen\.hpp",
     "QR codes are drawn by app/qr (app/qr/qr_code.h, app/qr/qr_image.h)"),
    (r"app/", r"app/(?!qr/)[^/]+/qr\w*\.h",
     "QR drawing lives in app/qr, below the pages"),
    (r"app/payments/settings_page\.", OTHER_PAGE_AREAS,
     "the settings page reads configuration values from app/core/config.h"),
    (r"app/payments/pix_page\.", OTHER_PAGE_AREAS,
     "the PIX page takes the sale in progress from PageContext"),
]


def is_page_header(path):
    return path.startswith("app/") and path.endswith("_page.h")


def problems(app):
    root = app.parent
    found = []
    for source in sorted(app.rglob("*")):
        if source.suffix not in {".h", ".cpp"}:
            continue
        rel = source.relative_to(root).as_posix()
        parts = rel.split("/")
        if len(parts) < 3:
            continue  # app/main.cpp: the program itself
        area = parts[1]
        own_page = rel[: -len(source.suffix)] + ".h" if rel.endswith("_page.cpp") else rel
        for included in INCLUDE.findall(source.read_text(encoding="utf-8", errors="replace")):
            target = included.split("/")
            if area == "core" and included.startswith("app/") and target[1] != "core":
                found.append(f"{rel}: app/core includes {included}, a layer above it")
            if area in LOGIC_AREAS and (
                included.startswith("app/ui/") or included.startswith("app/shell/")
                or re.match(r"Q\w*(Widget|Dialog|Label|Button|Layout|View|Edit|Box|Frame)\b", included)
            ):
                found.append(f"{rel}: logic includes {included}, a widget header")
            if area == "ui" and (is_page_header(included) or included.startswith("app/shell/")):
                found.append(f"{rel}: the UI kit includes {included}")
            for who, what, why in SIDE_DOORS:
                if re.match(who, rel) and re.fullmatch(what, included):
                    found.append(f"{rel}: includes {included}: {why}")
            if area in PAGE_AREAS:
                if included.startswith("app/shell/"):
                    found.append(f"{rel}: a page's folder includes the shell ({included})")
                elif is_page_header(included) and included != own_page:
                    found.append(f"{rel}: includes another page's header {included}")
    return found


def self_test():
    cases = {
        "app/core/money.cpp": '#include "app/store/db.h"\n',
        "app/store/db.cpp": "#include <QWidget>\n",
        "app/ui/cards.cpp": '#include "app/pos/pdv_page.h"\n',
        "app/payments/pix_page.cpp": '#include "app/payments/pix_page.h"\n#include "app/pos/pdv_page.h"\n',
        "app/catalogue/stock_page.cpp": '#include "app/shell/app.h"\n',
        "app/pos/pdv_page.cpp": '#include "app/pos/pdv_page.h"\n#include "app/ui/page.h"\n',
        "app/shell/page_table.cpp": '#include "app/pos/pdv_page.h"\n#include "app/payments/pix_page.h"\n',
        # The side doors, each as it once was.
        "app/backoffice/history_page.h": '#include "app/catalogue/table_model.h"\n',
        "app/catalogue/products_page.cpp": '#include "app/payments/qr.h"\n',
        "app/payments/qr.cpp": "#include <qrcodegen.hpp>\n",
        "app/payments/settings_page.cpp": '#include "app/backoffice/cash.h"\n',
        "app/payments/pix_page.h": '#include "app/pos/totals.h"\n',
        # What stays allowed: the kit's model, app/qr's own use, the probe's library check.
        "app/backoffice/cash_page.h": '#include "app/ui/table_model.h"\n',
        "app/qr/qr_code.cpp": "#include <qrcodegen.hpp>\n",
        "app/qr/qr_image.cpp": '#include "app/qr/qr_code.h"\n',
        "app/probe/probe.cpp": "#include <qrcodegen.hpp>\n",
        "app/catalogue/stock_page.h": '#include "app/qr/qr_image.h"\n#include "app/core/config.h"\n',
        "app/payments/settings_page.h": '#include "app/core/config.h"\n#include "app/ui/page.h"\n',
    }
    with tempfile.TemporaryDirectory() as tmp:
        app = pathlib.Path(tmp) / "app"
        for name, text in cases.items():
            path = pathlib.Path(tmp) / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text, encoding="utf-8")
        found = problems(app)
    # File and how many breaks it holds (the PIX page's pdv_page.h is both another page's
    # header and a way into the counter's area).
    expected = {"app/core/money.cpp": 1, "app/store/db.cpp": 1, "app/ui/cards.cpp": 1, "app/payments/pix_page.cpp": 2,
                "app/catalogue/stock_page.cpp": 1, "app/backoffice/history_page.h": 1,
                "app/catalogue/products_page.cpp": 1, "app/payments/qr.cpp": 1, "app/payments/settings_page.cpp": 1,
                "app/payments/pix_page.h": 1}
    flagged = {}
    for line in found:
        flagged[line.split(":")[0]] = flagged.get(line.split(":")[0], 0) + 1
    if flagged != expected:
        print("self-test: expected", expected, "got", found)
        return 1
    return 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    if len(argv) != 2:
        print(__doc__)
        return 2
    found = problems(pathlib.Path(argv[1]).resolve())
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
