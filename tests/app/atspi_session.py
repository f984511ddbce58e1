#!/usr/bin/python3
"""Uses the app the way a screen reader user does: through the accessibility bus (AT-SPI) alone.

Started by accessibility.test.mjs inside a D-Bus session of its own on an X display:

    atspi_session.py APP PLAN_JSON REPORT_JSON [SCREENSHOT_DIR]

PLAN_JSON holds, per interface language, the texts this script looks for (the page's own
translations, chosen by the test), the order of the languages, the decks to open and where to
photograph the menu bar. The script starts APP, walks its accessibility tree on every screen in
every language, studies a whole flip-card session by AT-SPI actions and writes what it found to
REPORT_JSON for the test to judge. It judges nothing itself; it fails (exit status 1, the reason
in the report and the tree on view on standard error) only when a screen it waits for never
comes.
"""
import json
import os
import subprocess
import sys
import time

import gi

gi.require_version('Atspi', '2.0')
import pyatspi  # noqa: E402

# The roles of things a user operates, as AT-SPI names them.
CONTROL_ROLES = {
    'push button', 'toggle button', 'link', 'entry', 'password text', 'spin button', 'check box',
    'radio button', 'combo box', 'slider', 'menu', 'menu item', 'check menu item',
    'radio menu item', 'switch',
}
# Actions that make a node operable whatever its role: a clickable thing without a control role
# is reported too, so that it shows up as an unnamed or role-less control.
OPERATE_ACTIONS = {'press', 'click', 'jump', 'activate', 'toggle'}


class Failure(Exception):
    pass


def children(node):
    try:
        count = node.childCount
    except Exception:
        return []
    found = []
    for index in range(count):
        try:
            child = node.getChildAtIndex(index)
        except Exception:
            continue
        if child is not None:
            found.append(child)
    return found


def walk(root):
    stack = [(root, ())]
    while stack:
        node, path = stack.pop()
        try:
            role = node.getRoleName()
        except Exception:
            continue
        yield node, role, path
        for child in reversed(children(node)):
            stack.append((child, path + (role,)))


def action_names(node):
    try:
        actions = node.queryAction()
    except (NotImplementedError, Exception):
        return {}
    return {actions.getName(index): index for index in range(actions.nActions)}


def is_showing(node):
    try:
        states = node.getState()
        return states.contains(pyatspi.STATE_SHOWING) and states.contains(pyatspi.STATE_VISIBLE)
    except Exception:
        return False


def name_of(node):
    try:
        return node.name or ''
    except Exception:
        return ''


def wait_for(condition, what, timeout=30):
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure('timed out waiting for ' + what)
        time.sleep(0.1)


class Session:
    def __init__(self, app_binary, texts):
        self.texts = texts
        self.lang = 'de'
        self.screens = []
        self.menubars = {}
        self.steps = []
        self.process = subprocess.Popen([app_binary], stdout=subprocess.DEVNULL)
        self.app = wait_for(self.find_application, 'the app on the accessibility bus')

    def find_application(self):
        desktop = pyatspi.Registry.getDesktop(0)
        for app in children(desktop):
            if name_of(app) == 'com.vocanto.desktop':
                return app
        return None

    def t(self, key):
        return self.texts[self.lang][key]

    # --- Finding and operating ------------------------------------------------------------

    def find(self, predicate):
        for node, role, path in walk(self.app):
            if predicate(node, role) and is_showing(node):
                return node
        return None

    def find_named(self, role, name, starts=False):
        def matches(node, node_role):
            if node_role != role:
                return False
            text = name_of(node)
            return text.startswith(name) if starts else text == name
        return self.find(matches)

    def wait_named(self, role, name, starts=False):
        return wait_for(lambda: self.find_named(role, name, starts), f'{role} "{name}" ({self.lang})')

    def gone(self, role, name):
        wait_for(lambda: self.find_named(role, name) is None, f'{role} "{name}" to go ({self.lang})')

    def operate(self, node, step):
        actions = action_names(node)
        for action in ('press', 'click', 'jump', 'activate'):
            if action in actions:
                node.queryAction().doAction(actions[action])
                self.steps.append(step)
                return
        raise Failure(f'"{name_of(node)}" has no action to operate it (it has {sorted(actions)})')

    def press(self, role, name, starts=False):
        self.operate(self.wait_named(role, name, starts), f'{self.lang}: {name}')

    # --- Looking -----------------------------------------------------------------------------

    def controls_on_view(self):
        controls = []
        for node, role, path in walk(self.app):
            if not is_showing(node):
                continue
            operable = OPERATE_ACTIONS & set(action_names(node))
            if role not in CONTROL_ROLES and not operable:
                continue
            # A control's own parts (a menu's items, a list's entries) are listed on their own.
            controls.append({'role': role, 'name': name_of(node), 'path': ' > '.join(path[-3:])})
        return controls

    def capture(self, screen):
        # A screen is judged once it has settled: a control caught in the middle of being drawn
        # may still lack its name, so an unnamed one is looked at again for a few seconds; one
        # that stays unnamed is reported.
        try:
            controls = wait_for(lambda: (lambda found: found if all(c['name'].strip() for c in found) else None)(
                self.controls_on_view()), f'named controls ({screen})', timeout=3)
        except Failure:
            controls = self.controls_on_view()
        self.screens.append({'lang': self.lang, 'screen': screen, 'controls': controls})

    def capture_menubar(self):
        bar = self.find(lambda node, role: role == 'menu bar')
        menus = []
        for menu in children(bar) if bar else []:
            items = [name_of(item) for item in children(menu) if item.getRoleName() != 'separator']
            menus.append({'title': name_of(menu), 'items': items})
        self.menubars[self.lang] = menus

    def screenshot_menu(self, directory):
        # Opens the Edit menu (the second of the bar) and photographs the window with it.
        gi.require_version('Gdk', '3.0')
        from gi.repository import Gdk

        bar = self.find(lambda node, role: role == 'menu bar')
        edit = children(bar)[1]
        self.operate(edit, f'{self.lang}: open the Edit menu')
        first_item = children(edit)[0]
        wait_for(lambda: is_showing(first_item), 'the Edit menu to open')
        time.sleep(0.3)  # the menu's first frame: there is no accessibility event for "painted"
        frame = self.find(lambda node, role: role == 'frame')
        box = frame.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        root = Gdk.get_default_root_window()
        shot = Gdk.pixbuf_get_from_window(root, max(box.x, 0), max(box.y, 0), box.width, box.height)
        shot.savev(os.path.join(directory, f'menu-{self.lang}.png'), 'png', [], [])
        # Escape closes an open menu, as it would for a keyboard user.
        pyatspi.Registry.generateKeyboardEvent(0xff1b, None, pyatspi.KEY_SYM)
        wait_for(lambda: not is_showing(first_item), 'the Edit menu to close')

    # --- Screens -----------------------------------------------------------------------------

    def progress_suffix(self):
        # The deck buttons end with the deck's progress in the interface language.
        template = self.t('page.decks.progress')
        return template[template.index('{percent}') + len('{percent}'):]

    def deck_button(self, title):
        prefix = title + ', '
        return self.find(lambda node, role: role == 'push button' and name_of(node).startswith(prefix))

    def wait_for_decks(self):
        suffix = self.progress_suffix()
        wait_for(lambda: self.find(lambda node, role: role == 'push button' and name_of(node).endswith(suffix)),
                 f'the deck list ({self.lang})')

    def switch_language(self, lang):
        trigger = self.wait_named('push button', self.t('header.language'))
        self.operate(trigger, f'{self.lang}: open the language menu')
        self.wait_named('push button', self.texts[lang]['own_name'])
        self.capture('language menu')
        self.press('push button', self.texts[lang]['own_name'])
        self.lang = lang
        self.wait_named('push button', self.t('header.language'))
        self.wait_for_decks()

    def visit_settings(self):
        trigger = self.wait_named('push button', self.t('header.account'))
        # A screen reader moves its focus onto the button and presses it, as Enter would.
        trigger.queryComponent().grabFocus()
        self.operate(trigger, f'{self.lang}: open the account menu')
        self.wait_named('push button', self.t('account.settings'))
        self.capture('account menu')
        self.press('push button', self.t('account.settings'))
        self.wait_named('heading', self.t('page.settings.title'))
        self.capture('settings')
        self.press('push button', self.t('common.back'))
        self.wait_for_decks()

    def visit_statistics(self):
        self.press('push button', self.t('page.decks.stats_btn'))
        self.wait_named('heading', self.t('page.stats.level_distribution'))
        self.capture('statistics')
        self.press('push button', self.t('common.back'))
        self.wait_for_decks()

    def visit_deck_info(self):
        self.press('push button', self.t('page.decks.info_btn'))
        self.wait_named('push button', self.t('common.close'))
        self.capture('deck info')
        self.press('push button', self.t('common.close'))
        self.gone('push button', self.t('common.close'))

    def start_session(self, deck_title):
        self.operate(wait_for(lambda: self.deck_button(deck_title), f'the deck "{deck_title}"'),
                     f'{self.lang}: open {deck_title}')
        self.wait_named('push button', self.t('page.trainer.mode_flash'))
        self.capture('trainer: mode')
        self.press('push button', self.t('page.trainer.mode_flash'))
        self.wait_named('push button', self.t('page.trainer.all'), starts=True)
        self.capture('trainer: session size')
        self.press('push button', self.t('page.trainer.all'), starts=True)

    def card(self):
        # The card's front announces itself by its label, the language of its text.
        label = self.t('card.label')
        return self.find(lambda node, role: role == 'push button' and name_of(node).startswith(label + ', '))

    def flip_card(self, capture):
        card = wait_for(self.card, f'a flip card ({self.lang})')
        # Each card of the session comes once: the next one is known by another front.
        self.turned_card = name_of(card)
        if capture:
            self.capture('trainer: card front')
        self.operate(card, f'{self.lang}: turn the card')
        self.wait_named('push button', self.t('page.trainer.right_btn'))
        if capture:
            self.capture('trainer: card back')

    def finish_session(self):
        # Every card answered right, each by an action on the accessible answer button.
        answered = 0
        while True:
            self.flip_card(capture=False)
            answered += 1
            finished = self.answer_right()
            if finished == 'finished':
                break
            if answered > 20:
                raise Failure('the session did not end after 20 answers')
        self.capture('trainer: finished')
        self.press('push button', self.t('page.trainer.back_to_overview'))
        self.wait_for_decks()
        return answered

    def answer_outcome(self):
        if self.find_named('heading', self.t('page.trainer.session_finished')):
            return 'finished'
        # The answered card may still be on view, its buttons gone, while the next screen is drawn:
        # only another card counts as the next one.
        card = self.card()
        if card and name_of(card) != getattr(self, 'turned_card', None) \
                and not self.find_named('push button', self.t('page.trainer.right_btn')):
            return 'card'
        return None

    def answer_right(self):
        # The trainer takes one answer per half second and drops one that comes sooner, as it drops
        # a key pressed too soon; an action dropped that way is given again, as a learner would.
        deadline = time.monotonic() + 30
        while True:
            button = self.find_named('push button', self.t('page.trainer.right_btn'))
            if button:
                self.operate(button, f'{self.lang}: {self.t("page.trainer.right_btn")}')
            try:
                return wait_for(self.answer_outcome, 'the answer', timeout=0.7)
            except Failure:
                if time.monotonic() > deadline:
                    raise Failure(f'timed out waiting for the next card or the end of the session ({self.lang})')

    def abort_session(self):
        self.press('push button', self.t('page.trainer.abort'))
        self.wait_named('push button', self.t('common.confirm'))
        self.capture('confirmation')
        self.press('push button', self.t('common.confirm'))
        self.wait_for_decks()

    def dump(self, stream):
        # What was on view when a wait failed, for the test's failure message.
        for node, role, path in walk(self.app):
            if is_showing(node):
                stream.write(f'{"  " * len(path)}{role} {name_of(node)!r} {sorted(action_names(node))}\n')

    def end(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.process.kill()


def main():
    app_binary, plan_file, report_file = sys.argv[1:4]
    screenshots = sys.argv[4] if len(sys.argv) > 4 else None
    with open(plan_file, encoding='utf-8') as handle:
        config = json.load(handle)
    session = Session(app_binary, config['texts'])
    report = {'ok': False}
    try:
        session.wait_for_decks()
        for lang in config['order']:
            if lang != session.lang:
                session.switch_language(lang)
            if lang == config.get('light_theme_in'):
                # One photograph in each theme: the page behind the menu turns light.
                session.press('push button', session.t('header.theme'))
            session.capture('deck list')
            session.capture_menubar()
            session.visit_deck_info()
            session.visit_settings()
            session.visit_statistics()
            if lang == config['whole_session_in']:
                session.start_session(config['session_deck'])
                session.flip_card(capture=True)
                report['answered'] = session.finish_session()
                report['finished_in'] = lang
            else:
                # A deck with recordings, so that the card's sound buttons are on view too.
                session.start_session(config['browse_deck'][lang])
                session.flip_card(capture=True)
                session.abort_session()
            # Back on the deck list, long after its first paint.
            if screenshots and lang in config['screenshots']:
                session.screenshot_menu(screenshots)
        report['ok'] = True
    except Failure as failure:
        report['failure'] = str(failure)
        session.dump(sys.stderr)
    finally:
        session.end()
    report.update(screens=session.screens, menubars=session.menubars, steps=session.steps)
    with open(report_file, 'w', encoding='utf-8') as handle:
        json.dump(report, handle, ensure_ascii=False)
    return 0 if report['ok'] else 1


if __name__ == '__main__':
    sys.exit(main())
