#!/usr/bin/env bash
# Starts the system's CUPS scheduler when it is not running and adds the test queues:
# "NimbraPDF" (cups-pdf, writes each job as a PDF into $NIMBRA_CUPS_PDF_DIR) and
# "NimbraParada" (the same driver, stopped). Prints the variables the printing tests read,
# and NIMBRA_CUPSD_PID when it started the scheduler itself.
# Needs root (cupsd, lpadmin); the scheduler listens on loopback and its socket only.
set -euo pipefail

PDF_DIR=${NIMBRA_CUPS_PDF_DIR:-/var/spool/cups-pdf/nimbra-tests}
PPD=/usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd
[ -f "$PPD" ] || { echo "cups-queue: $PPD missing (printer-driver-cups-pdf)" >&2; exit 1; }

# Every job of the tests lands in one known folder, whoever prints it.
mkdir -p "$PDF_DIR"
chmod 0777 "$PDF_DIR"
conf=/etc/cups/cups-pdf.conf
if ! grep -qx "Out $PDF_DIR" "$conf"; then
  sed -i -e '/^Out /d' -e '/^AnonDirName /d' -e '/^Label /d' "$conf"
  printf 'Out %s\nAnonDirName %s\nLabel 1\n' "$PDF_DIR" "$PDF_DIR" >> "$conf"
fi

started=""
if ! lpstat -r 2>/dev/null | grep -q "is running"; then
  mkdir -p /run/cups
  setsid cupsd -f </dev/null >/dev/null 2>&1 &
  started=$!
  for _ in $(seq 50); do
    lpstat -r 2>/dev/null | grep -q "is running" && break
    sleep 0.2
  done
fi
lpstat -r | grep -q "is running" || { echo "cups-queue: cupsd did not start" >&2; exit 1; }

# cups-pdf takes PostScript; the default PDF-to-PostScript renderers turn Qt's embedded
# TrueType text into Type 3 glyphs without readable text, pdftocairo keeps it.
for queue in NimbraPDF NimbraParada; do
  lpadmin -p "$queue" -E -v cups-pdf:/ -P "$PPD" -o printer-error-policy=abort-job \
    -o pdftops-renderer-default=pdftocairo 2>/dev/null
done
cupsdisable NimbraParada
echo "NIMBRA_CUPS_QUEUE=NimbraPDF NIMBRA_CUPS_STOPPED_QUEUE=NimbraParada NIMBRA_CUPS_PDF_DIR=$PDF_DIR${started:+ NIMBRA_CUPSD_PID=$started}"
