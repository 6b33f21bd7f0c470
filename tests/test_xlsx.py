"""--dump --format xlsx: the store as a workbook that a spreadsheet opens as
it is. A store filled from a fixture site whose pages carry what a
spreadsheet could take for something else (formulas, controls, bytes that
are not UTF-8, addresses that are no web page's or too long for a
hyperlink) is dumped as xlsx and read back by openpyxl, cell by cell, and
by LibreOffice, row by row against the same store's csv."""

import csv
import io
import re
import shutil
import signal
import subprocess

import pytest

from support.booklist import booklist_bin, clean_env, run_cli

openpyxl = pytest.importorskip("openpyxl")

LONG_LINK = "https://ct.example/" + "a" * (3000 - len("https://ct.example/"))

# Book ID: (titles as the page writes them, links, codes). Newest first.
BOOKS = {
    16: (["=HYPERLINK(\"http://x\")》"], ["https://ct.example/16?a=1&amp;b=2"],
         []),
    15: (["+1》", "@SUM(A1)》"], ["javascript:alert(1)"], []),
    14: (["-2 三体 &lt;II&gt;》"], [], ["=c14"]),
    13: ([b"ctl\x01\x0bend \xff\xfe bad_x0041_ \xe4\xb8\x89\xe4\xbd\x93\xe3\x80\x8b"],
         [LONG_LINK], []),
    12: (["白夜行》"], ["HTTPS://CT.EXAMPLE/12"], []),
    11: (["书11》"], [], ["k\x01y"]),
}


@pytest.fixture
def store(direct_site, tmp_path):
    """A store of BOOKS' records, harvested as csv into harvest.csv."""
    site = direct_site
    site.listing(1, list(BOOKS))
    for book_id, (titles, links, codes) in BOOKS.items():
        site.download(book_id, titles=titles, links=links, codes=codes,
                      marker=bool(codes))
    result = run_cli(["-s", site.root, "--retries", "0", "--format", "csv",
                      "-o", "harvest.csv", "--db", "books.db", "1"],
                     tmp_path, env=site.env())
    assert result.returncode == 0, result.stderr
    return site


def dump(site, tmp_path, output, fmt="xlsx", site_root=None):
    """--dump into `output` with a TMPDIR of its own, which the run must
    leave as empty as it found it."""
    tmp = tmp_path / "tmp"
    tmp.mkdir(exist_ok=True)
    result = run_cli(["-s", site_root or site.root, "--db", "books.db",
                      "--dump", "--format", fmt, "-o", output], tmp_path,
                     env=dict(site.env(), TMPDIR=str(tmp)))
    assert list(tmp.iterdir()) == []
    return result


def csv_rows(data):
    """The rows of csv bytes, each text as a spreadsheet shows it: without
    the "'" that keeps a formula from running."""
    rows = list(csv.reader(io.StringIO(data.decode(), newline="")))
    return [[cell[1:] if re.match(r"'[=+\-@\t\r]", cell) else cell
             for cell in row] for row in rows]


def as_sheet_holds(text):
    """`text` with what XML cannot hold as U+FFFD, as a workbook holds it."""
    return re.sub("[\x00-\x08\x0b-\x1f\ufffe\uffff]", "\ufffd", text)


def excel_text(value):
    """A string cell's text as Excel reads it: "_xHHHH_" is U+HHHH
    (openpyxl gives an in-cell string as written)."""
    if not isinstance(value, str):
        return value
    return re.sub(r"_x([0-9A-Fa-f]{4})_", lambda m: chr(int(m[1], 16)), value)


def test_cells_hold_the_records_as_typed_text(store, tmp_path):
    result = dump(store, tmp_path, "books.xlsx")
    assert result.returncode == 0, result.stderr
    # Nothing of the library's on standard error: a link it would refuse is
    # not offered to it.
    assert result.stderr == ("booklist: 7 records of %s from books.db\n"
                             % store.root).encode()

    expected = csv_rows((tmp_path / "harvest.csv").read_bytes())
    book = openpyxl.load_workbook(tmp_path / "books.xlsx")
    assert book.sheetnames == ["Sheet1"]
    sheet = book.active
    rows = list(sheet.iter_rows())
    assert [[excel_text(c.value) for c in row] for row in rows] == [
        [int(cell) if at in (0, 5) and i else
         None if at == 4 and cell == "" else as_sheet_holds(cell)
         for at, cell in enumerate(row)] for i, row in enumerate(expected)]
    # Numbers are numbers; every other cell is a string, never a formula.
    for row in rows[1:]:
        assert [c.data_type for c in row] == (
            ["n", "s", "s", "s", "s" if row[4].value else "n", "n", "s"])

    header = rows[0]
    assert all(c.font.b for c in header)
    assert sheet.freeze_panes == "A2"
    assert sheet.auto_filter.ref == "A1:G8"

    by_title = {excel_text(row[2].value): row for row in rows[1:]}
    targets = {title: row[3].hyperlink.target if row[3].hyperlink else None
               for title, row in by_title.items()}
    key_address = store.root + "/wp-content/plugins/ordown/download1.php?id="
    assert targets == {
        # The decoded address: "&amp;" is "&".
        "=HYPERLINK(\"http://x\")": "https://ct.example/16?a=1&b=2",
        # No address but a web page's is one a click follows.
        "+1": None,
        "@SUM(A1)": None,
        "-2 三体 <II>": key_address + "14",
        # 3,000 characters: over Excel's limit for a hyperlink, so text.
        "ctl\ufffd\ufffdend \ufffd\ufffd bad_x0041_ 三体": None,
        "白夜行": "HTTPS://CT.EXAMPLE/12",
        "书11": key_address + "11",
    }
    assert by_title["ctl\ufffd\ufffdend \ufffd\ufffd bad_x0041_ 三体"][3] \
        .value == LONG_LINK
    # A code keeps its value; a control in it is U+FFFD.
    assert by_title["-2 三体 <II>"][4].value == "=c14"
    assert by_title["书11"][4].value == "k\ufffdy"

    # Columns as wide as their texts, up to 80 characters.
    widths = {col: sheet.column_dimensions[col].width for col in "ABCDEFG"}
    assert widths["A"] < widths["C"] < widths["D"] <= 81
    assert widths["C"] >= len("ctl??end ?? bad_x0041_ ") + 4


@pytest.mark.skipif(shutil.which("soffice") is None,
                    reason="LibreOffice (libreoffice-calc-nogui) is missing")
def test_libreoffice_reads_the_rows_of_csv(store, tmp_path):
    assert dump(store, tmp_path, "books.xlsx").returncode == 0
    assert dump(store, tmp_path, "books.csv", fmt="csv").returncode == 0
    converted = tmp_path / "converted"
    # A profile of its own, so that no LibreOffice of the user's is used
    # or changed. The workbook opens as it is, with no options; only the
    # csv written from it is asked for in UTF-8 (comma, '"', character set
    # 76), as LibreOffice writes csv in Windows-1252 unless told.
    subprocess.run(
        ["soffice", "-env:UserInstallation=file://%s" % (tmp_path / "lo"),
         "--headless", "--convert-to", "csv:Text - txt - csv (StarCalc):44,34,76",
         "--outdir", str(converted),
         str(tmp_path / "books.xlsx")],
        cwd=tmp_path, env=clean_env(), stdin=subprocess.DEVNULL,
        capture_output=True, timeout=180, check=True)
    got = csv_rows((converted / "books.csv").read_bytes())
    expected = [[as_sheet_holds(cell) for cell in row]
                for row in csv_rows((tmp_path / "books.csv").read_bytes())]
    assert got == expected
    assert got[4][2] == "-2 三体 <II>"


def test_harvest_refuses_xlsx(tmp_path):
    result = run_cli(["--format", "xlsx", "1"], tmp_path)
    assert result.returncode == 2
    assert (b"booklist: --format xlsx writes a whole document: write it from "
            b"the store, with --db FILE --dump\n") in result.stderr
    assert list(tmp_path.iterdir()) == []


def test_failed_dump_leaves_the_output_and_standard_output_takes_it(
        store, tmp_path):
    output = tmp_path / "books.xlsx"
    output.write_bytes(b"the user's workbook")
    # The store holds nothing of this site: status 1, the output unchanged.
    result = dump(store, tmp_path, "books.xlsx",
                  site_root="https://elsewhere.example")
    assert result.returncode == 1, result.stderr
    assert output.read_bytes() == b"the user's workbook"

    # A device that takes nothing: the copy fails, status 3, and the
    # private directory goes all the same (dump() checks TMPDIR).
    full = dump(store, tmp_path, "/dev/full")
    assert full.returncode == 3
    assert full.stderr == b"booklist: write /dev/full: no space left on device\n"

    to_file = dump(store, tmp_path, "books.xlsx")
    assert to_file.returncode == 0, to_file.stderr
    to_stdout = dump(store, tmp_path, "-")
    assert to_stdout.returncode == 0, to_stdout.stderr
    from_stdout = openpyxl.load_workbook(io.BytesIO(to_stdout.stdout)).active
    from_file = openpyxl.load_workbook(output).active
    assert [[c.value for c in row] for row in from_stdout.iter_rows()] == \
        [[c.value for c in row] for row in from_file.iter_rows()]


# A whole document's reader that went away ends the dump as it ends a
# harvest (`booklist ... -o - | head -c 1`): by SIGPIPE, without a word.
def test_closed_reader_ends_the_dump_quietly(store, tmp_path):
    process = subprocess.Popen(
        [booklist_bin(), "-s", store.root, "--db", "books.db", "--dump",
         "--format", "xlsx", "-o", "-"], cwd=tmp_path,
        env=clean_env(store.env()), stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    process.stdout.close()
    _, err = process.communicate(timeout=60)
    assert (process.returncode, err) == (-signal.SIGPIPE, b"")
