"""Writes a small package in the other trainer's legacy layout, for the real-app import test.

Usage: python3 legacy_anki_package.py OUT.apkg

The collection is SQLite (schema 11) with the note types and decks as JSON in the one `col` row,
the notes' fields joined by \\x1f, a card per note naming its deck, and an empty media map.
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


def main(out):
    with tempfile.TemporaryDirectory() as work:
        db_path = os.path.join(work, "collection.anki2")
        db = sqlite3.connect(db_path)
        db.executescript(SCHEMA)
        db.execute("INSERT INTO col VALUES (1, 0, 0, 0, 11, 0, 0, 0, '{}', ?, ?, '{}', '{}')",
                   (json.dumps(MODELS), json.dumps(DECKS)))
        for number, (deck, fields) in enumerate(NOTES, start=1):
            db.execute("INSERT INTO notes VALUES (?, ?, 1500, 0, 0, '', ?, 0, 0, 0, '')",
                       (number, "guid%d" % number, "\x1f".join(fields)))
            db.execute("INSERT INTO cards VALUES (?, ?, ?, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, '')",
                       (number, number, deck))
        db.commit()
        db.close()
        with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as package:
            package.write(db_path, "collection.anki2")
            package.writestr("media", "{}")


if __name__ == "__main__":
    main(sys.argv[1])
