"""Writes a small package in the other trainer's legacy layout, for the real-app import test.

Usage: python3 legacy_anki_package.py OUT.apkg [RECORDING]

The collection is SQLite (schema 11) with the note types and decks as JSON in the one `col` row,
the notes' fields joined by \\x1f, a card per note naming its deck, and an empty media map. With
a RECORDING file, the first note's Portuguese field references it as "colher 1.mp3" (zip entry
"0" in the media map), and that note's card has two reviews in the revlog.
"""
import json
import os
import sqlite3
import sys
import tempfile
import zipfile

SCHEMA = """
CREATE TABLE col (id integer primary key, crt integer not null, mod integer not null, scm integer not null,
  ver integer not null, dty integer not null, usn integer not null, ls integer not null, conf text not null,
  models text not null, decks text not null, dconf text not null, tags text not null);
CREATE TABLE notes (id integer primary key, guid text not null, mid integer not null, mod integer not null,
  usn integer not null, tags text not null, flds text not null, sfld integer not null, csum integer not null,
  flags integer not null, data text not null);
CREATE TABLE cards (id integer primary key, nid integer not null, did integer not null, ord integer not null,
  mod integer not null, usn integer not null, type integer not null, queue integer not null, due integer not null,
  ivl integer not null, factor integer not null, reps integer not null, lapses integer not null,
  left integer not null, odue integer not null, odid integer not null, flags integer not null, data text not null);
CREATE TABLE revlog (id integer primary key, cid integer not null, usn integer not null, ease integer not null,
  ivl integer not null, lastIvl integer not null, factor integer not null, time integer not null,
  type integer not null);
CREATE TABLE graves (usn integer not null, oid integer not null, type integer not null);
"""

MODELS = {"1500": {"id": 1500, "name": "Vocabulário", "flds": [
    {"name": "Português", "ord": 0}, {"name": "English", "ord": 1}, {"name": "Deutsch", "ord": 2}]}}
DECKS = {"1": {"id": 1, "name": "Default"}, "20": {"id": 20, "name": "Cozinha"},
         "21": {"id": 21, "name": "Cozinha::Utensílios"}}
NOTES = [
    (20, ["a <b>colher</b>", "the spoon", "der Löffel"]),
    (20, ["o garfo", "the fork", "die Gabel"]),
    (21, ["a faca", "the knife", "das Messer"]),
    (21, ["a chávena&nbsp;de chá", "the teacup", ""]),
]


RECORDING_NAME = "colher 1.mp3"
# (time in ms, ease, interval): learnt with a 10-minute step, then a good review for 5 days.
REVIEWS = [(1765000000000, 3, -600), (1765086400000, 3, 5)]


def main(out, recording=None):
    notes = [list(note) for note in NOTES]
    if recording:
        notes[0][1] = [notes[0][1][0] + " [sound:%s]" % RECORDING_NAME] + notes[0][1][1:]
    with tempfile.TemporaryDirectory() as work:
        db_path = os.path.join(work, "collection.anki2")
        db = sqlite3.connect(db_path)
        db.executescript(SCHEMA)
        db.execute("INSERT INTO col VALUES (1, 0, 0, 0, 11, 0, 0, 0, '{}', ?, ?, '{}', '{}')",
                   (json.dumps(MODELS), json.dumps(DECKS)))
        for number, (deck, fields) in enumerate(notes, start=1):
            db.execute("INSERT INTO notes VALUES (?, ?, 1500, 0, 0, '', ?, 0, 0, 0, '')",
                       (number, "guid%d" % number, "\x1f".join(fields)))
            db.execute("INSERT INTO cards VALUES (?, ?, ?, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, '')",
                       (number, number, deck))
        if recording:
            for time_ms, ease, interval in REVIEWS:
                db.execute("INSERT INTO revlog VALUES (?, 1, 0, ?, ?, 0, 2500, 4000, 1)", (time_ms, ease, interval))
        db.commit()
        db.close()
        with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as package:
            package.write(db_path, "collection.anki2")
            if recording:
                package.write(recording, "0")
                package.writestr("media", json.dumps({"0": RECORDING_NAME}))
            else:
                package.writestr("media", "{}")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2] if len(sys.argv) > 2 else None)
