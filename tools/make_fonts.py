#!/usr/bin/python3
"""Makes the Inter faces the front end ships, at the 18pt optical size.

Source: the variable fonts (axes opsz and wght) of the npm package inter-ui, pinned in
package.json (run `npm ci` first). Each of the eighteen faces is pinned to opsz=18 and its weight,
renamed into the static family "Inter 18pt", and written to web/fonts/ as
Inter18pt-<Face>.ttf, .woff (fontTools) and .woff2 (woff2_compress), next to the licence.
Needs Debian's python3-fonttools, python3-brotli and woff2. Re-running rewrites the same files.
"""
import os
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ProcessPoolExecutor

from fontTools.ttLib import TTFont
from fontTools.varLib import instancer

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SOURCE = os.path.join(ROOT, 'node_modules', 'inter-ui')
OUT = os.path.join(ROOT, 'web', 'fonts')
FAMILY = 'Inter 18pt'
PS_FAMILY = 'Inter18pt'
OPTICAL_SIZE = 18

WEIGHTS = [
    ('Thin', 100), ('ExtraLight', 200), ('Light', 300), ('Regular', 400), ('Medium', 500),
    ('SemiBold', 600), ('Bold', 700), ('ExtraBold', 800), ('Black', 900),
]

# Name table ids used below.
FAMILY_ID, SUBFAMILY_ID, UNIQUE_ID, FULL_ID, PS_NAME_ID = 1, 2, 3, 4, 6
TYPO_FAMILY_ID, TYPO_SUBFAMILY_ID, VARIATIONS_PS_PREFIX_ID = 16, 17, 25

# OS/2 fsSelection and head macStyle bits.
FS_ITALIC, FS_BOLD, FS_REGULAR = 1 << 0, 1 << 5, 1 << 6
MAC_BOLD, MAC_ITALIC = 1 << 0, 1 << 1


def faces():
    """(file face name, weight name, weight, italic) for all eighteen faces."""
    result = []
    for italic in (False, True):
        for name, weight in WEIGHTS:
            if italic:
                face = 'Italic' if name == 'Regular' else name + 'Italic'
            else:
                face = name
            result.append((face, name, weight, italic))
    return result


def set_names(font, weight_name, italic, face):
    """Names the instance as one face of a static family, in the usual style-linking scheme:
    Regular, Italic, Bold and Bold Italic form the basic family "Inter 18pt"; every other weight
    is its own basic family ("Inter 18pt Light") and all of them share the typographic family."""
    name = font['name']
    version = name.getDebugName(5) or 'Version 4.001'
    ribbi = weight_name in ('Regular', 'Bold')
    style = ' '.join(part for part in (
        '' if weight_name == 'Regular' and italic else weight_name,
        'Italic' if italic else '') if part)
    legacy_family = FAMILY if ribbi else f'{FAMILY} {weight_name}'
    legacy_style = style if ribbi else ('Italic' if italic else 'Regular')
    ps_name = f'{PS_FAMILY}-{face}'

    # Keep only the Windows English names that carry the copyright, trademark, designer and
    # licence texts; every naming record is written afresh below.
    keep = {0, 5, 7, 8, 9, 11, 12, 13, 14}
    name.names = [n for n in name.names
                  if n.platformID == 3 and n.langID == 0x409 and n.nameID in keep]
    records = {
        FAMILY_ID: legacy_family,
        SUBFAMILY_ID: legacy_style,
        UNIQUE_ID: f'{version.replace("Version ", "").split(";")[0]};RSMS;{ps_name}',
        FULL_ID: f'{FAMILY} {style}',
        PS_NAME_ID: ps_name,
    }
    if not ribbi:
        records[TYPO_FAMILY_ID] = FAMILY
        records[TYPO_SUBFAMILY_ID] = style
    for name_id, text in records.items():
        name.setName(text, name_id, 3, 1, 0x409)
    name.names.sort(key=lambda n: (n.platformID, n.platEncID, n.langID, n.nameID))

    os2 = font['OS/2']
    os2.usWeightClass = dict(WEIGHTS)[weight_name]
    selection = os2.fsSelection & ~(FS_ITALIC | FS_BOLD | FS_REGULAR)
    if italic:
        selection |= FS_ITALIC
    if weight_name == 'Bold':
        selection |= FS_BOLD
    if not italic and weight_name != 'Bold':
        selection |= FS_REGULAR
    os2.fsSelection = selection
    mac_style = 0
    if weight_name == 'Bold':
        mac_style |= MAC_BOLD
    if italic:
        mac_style |= MAC_ITALIC
    font['head'].macStyle = mac_style
    # A static face names its own style; a leftover style table would describe the axes.
    if 'STAT' in font:
        del font['STAT']


def make_face(args):
    face, weight_name, weight, italic, work = args
    source = os.path.join(SOURCE, 'variable',
                          'InterVariable-Italic.woff2' if italic else 'InterVariable.woff2')
    variable = TTFont(source, recalcTimestamp=False)
    font = instancer.instantiateVariableFont(
        variable, {'opsz': OPTICAL_SIZE, 'wght': weight}, inplace=False)
    set_names(font, weight_name, italic, face)
    font.recalcTimestamp = False  # keep the source's dates so every run writes the same bytes

    base = f'{PS_FAMILY}-{face}'
    font.flavor = None
    ttf = os.path.join(work, base + '.ttf')
    font.save(ttf)
    font.flavor = 'woff'
    font.save(os.path.join(OUT, base + '.woff'))
    subprocess.run(['woff2_compress', ttf], check=True, capture_output=True)
    shutil.move(os.path.join(work, base + '.woff2'), os.path.join(OUT, base + '.woff2'))
    shutil.move(ttf, os.path.join(OUT, base + '.ttf'))
    return base


def main():
    if not os.path.isdir(SOURCE):
        sys.exit('inter-ui is not installed: run `npm ci` first')
    os.makedirs(OUT, exist_ok=True)
    for entry in os.listdir(OUT):
        if entry.startswith(PS_FAMILY + '-'):
            os.remove(os.path.join(OUT, entry))
    shutil.copyfile(os.path.join(SOURCE, 'LICENSE.txt'), os.path.join(OUT, 'LICENSE.txt'))
    with tempfile.TemporaryDirectory() as work:
        jobs = [(face, name, weight, italic, work) for face, name, weight, italic in faces()]
        with ProcessPoolExecutor() as pool:
            for base in pool.map(make_face, jobs):
                print(f'web/fonts/{base}.ttf .woff .woff2')


if __name__ == '__main__':
    main()
