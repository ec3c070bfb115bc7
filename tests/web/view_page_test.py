"""The page of `mirevolt view` in headless Chromium, driven by Selenium, as a user would use it.

    python3 view_page_test.py MIREVOLT_EXE SAMPLE_PAK MAKE_WIDE_ARCHIVE OUT_DIR [TEST...]

On the sample: search, a thumbnail of the texture's size, the preview with its mipmap levels,
a texture replaced by upload, Pack and Test, then the new archive checked with `x`; the changed
blocks of an uploaded picture outlined, before and after Pack. On a
generated archive of 100,000 entries: the time until the tree can be used (printed, and
written to OUT_DIR/view-opening.txt), search and the rendered rows. Screenshots of the page on
the sample go to OUT_DIR (MIREVOLT_SCREENSHOTS=docs/images to remake the user's guide's).
Exits 77 (skipped) when Chromium, its driver, Selenium or PIL are missing.
"""
import io
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from viewserver import ViewServer

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.common.exceptions import StaleElementReferenceException
    from selenium.webdriver.support.ui import WebDriverWait
    from PIL import Image
except ImportError:
    print("Page test skipped: python3-selenium or python3-pil is missing")
    sys.exit(77)

CHROMIUM = shutil.which("chromium") or shutil.which("chromium-browser")
DRIVER = shutil.which("chromedriver")
if not CHROMIUM or not DRIVER:
    print("Page test skipped: chromium or chromium-driver is missing")
    sys.exit(77)

EXE = SAMPLE = MAKE_WIDE = OUT = None
WIDE_COUNT = 100000


def start_browser(profile):
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                 "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync",
                 "--user-data-dir=" + profile, "--window-size=1366,768"]:
        options.add_argument(flag)
    driver = webdriver.Chrome(service=Service(DRIVER), options=options)
    driver.set_page_load_timeout(60)
    driver.set_script_timeout(60)
    return driver


def run_tool(*args, cwd):
    return subprocess.run([EXE, *args], cwd=cwd, capture_output=True, timeout=300)


def near(colour, wanted):
    return all(abs(a - b) <= 8 for a, b in zip(colour, wanted))


def magenta(colour):
    # The outline's colour, give or take the smoothing of a line between pixels.
    r, g, b = colour[:3]
    return r > 200 and g < 80 and b > 150


class ViewPageTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="mirevolt-page-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.driver = start_browser(os.path.join(self.dir, "profile"))
        self.addCleanup(self.driver.quit)

    def open(self, archive, *switches):
        server = ViewServer(EXE, archive, self.dir, *switches)
        self.addCleanup(server.stop)
        started = time.monotonic()
        self.driver.get(server.url)
        ready = WebDriverWait(self.driver, 60).until(
            lambda d: d.find_element(By.TAG_NAME, "body").get_attribute("data-ready"))
        return server, int(ready), time.monotonic() - started

    def wait(self, condition, timeout=60):
        # The list builds only the rows in view and builds them anew as it scrolls or filters:
        # a row read while it is replaced is asked again.
        return WebDriverWait(self.driver, timeout,
                             ignored_exceptions=[StaleElementReferenceException]).until(
            lambda d: condition())

    def search(self, text):
        box = self.driver.find_element(By.ID, "search")
        # Typed as a user types, so that the page hears every change.
        box.send_keys(Keys.CONTROL, "a")
        box.send_keys(Keys.BACKSPACE)
        if text:
            box.send_keys(text)
        # The list follows once the server has answered for the whole text.
        self.wait(lambda: self.driver.find_element(By.TAG_NAME, "body").get_attribute(
            "data-searched") == text)
        body = self.driver.find_element(By.TAG_NAME, "body")
        return "%s (server %s, match %s)" % (body.get_attribute("data-search-ms"),
                                             body.get_attribute("data-search-server-ms"),
                                             body.get_attribute("data-search-match-ms"))

    def entry_rows(self):
        return self.driver.find_elements(By.CSS_SELECTOR, "#rows .row.entry")

    def loaded_levels(self, side):
        """The pictures of the preview's levels on one side, once every one has loaded."""
        d = self.driver
        levels = d.find_elements(By.CSS_SELECTOR, "#preview .levelrow.%s img" % side)
        self.wait(lambda: all(d.execute_script("return arguments[0].complete && "
                                               "arguments[0].naturalWidth > 0", i)
                              for i in levels))
        return levels

    def upload_to_brick(self, edited):
        """Opens the brick texture's preview and uploads `edited` for it; gives its index."""
        d = self.driver
        brick = next(r for r in self.entry_rows() if "brick" in r.text)
        index = brick.get_attribute("data-index")
        brick.click()
        # The preview is the brick's once it names its entry (the click made the rows anew).
        self.wait(lambda: d.find_element(By.ID, "preview").get_attribute("data-index") == index)
        d.find_element(By.ID, "replace").send_keys(edited)
        return index

    def screenshot(self, name):
        path = os.path.join(OUT, name)
        self.driver.save_screenshot(path)
        target = os.environ.get("MIREVOLT_SCREENSHOTS")
        if target:
            shutil.copy(path, os.path.join(target, name))

    def test_sample_search_preview_replace_pack_and_test(self):
        archive = os.path.join(self.dir, "sample.pak")
        shutil.copy(SAMPLE, archive)
        tree = os.path.join(self.dir, "tree")
        server, _, _ = self.open(archive, "--dir", tree)
        d = self.driver
        self.assertEqual(len(self.entry_rows()), 6)
        self.screenshot("view-tree.png")

        # The mipmap column says "-" where l does: for everything but block-compressed textures.
        listed = run_tool("l", archive, cwd=self.dir).stdout.decode().splitlines()[:-1]
        mips = {line.split()[-1]: line.split()[5] for line in listed}
        for row in self.entry_rows():
            path = row.find_element(By.CSS_SELECTOR, ".path").get_attribute("title")
            self.assertEqual(row.find_element(By.CSS_SELECTOR, ".levels").text, mips[path])
        self.search("brick")
        rows = self.entry_rows()
        self.assertEqual(len(rows), 1)
        thumb = rows[0].find_element(By.CSS_SELECTOR, "img.thumb")
        self.wait(lambda: d.execute_script("return arguments[0].complete && "
                                           "arguments[0].naturalWidth > 0", thumb))
        self.assertEqual(d.execute_script("return [arguments[0].naturalWidth, "
                                          "arguments[0].naturalHeight]", thumb), [16, 16])
        self.search("*.tga")
        self.assertEqual(len(self.entry_rows()), 2)
        self.search("")
        self.assertEqual(len(self.entry_rows()), 6)

        # The preview: every mipmap level side by side, on a checkerboard.
        brick = next(r for r in self.entry_rows() if "brick" in r.text)
        brick.click()
        self.wait(lambda: len(d.find_elements(By.CSS_SELECTOR, "#preview .checker img")) == 5)
        levels = d.find_elements(By.CSS_SELECTOR, "#preview .checker img")
        self.wait(lambda: all(d.execute_script("return arguments[0].naturalWidth", i) > 0
                              for i in levels))
        self.assertEqual([d.execute_script("return arguments[0].naturalWidth", i)
                          for i in levels], [16, 8, 4, 2, 1])
        self.screenshot("view-preview.png")

        # Text with its line ends shown.
        next(r for r in self.entry_rows() if "settings.ini" in r.text).click()
        self.wait(lambda: d.find_elements(By.CSS_SELECTOR, "#preview pre.text"))
        self.assertIn("[video]\\r\\n", d.find_element(By.CSS_SELECTOR, "#preview pre.text").text)

        # Replace the texture: its DDS file as x writes it, with other colours in the top level.
        extracted = os.path.join(self.dir, "x")
        os.mkdir(extracted)
        run_tool("x", archive, cwd=extracted)
        with open(os.path.join(extracted, "textures", "walls", "brick.texture.dds"), "rb") as f:
            dds = bytearray(f.read())
        dds[128:136] = bytes([0x00, 0xf8, 0x1f, 0x00, 0x55, 0xaa, 0x55, 0xaa])
        edited = os.path.join(self.dir, "brick.texture.dds")
        with open(edited, "wb") as f:
            f.write(dds)
        index = self.upload_to_brick(edited)
        self.wait(lambda: "changed" in next(
            r for r in self.entry_rows() if "brick" in r.text).get_attribute("class"))
        with open(os.path.join(tree, "textures", "walls", "brick.texture.dds"), "rb") as f:
            self.assertEqual(f.read(), dds)
        # The preview shows the archive's texture and the tree's, one at a time.
        self.wait(lambda: d.find_element(By.ID, "preview").get_attribute("data-compared") == index)
        buttons = d.find_elements(By.CSS_SELECTOR, "#preview .toggle-sides button")
        self.assertEqual([b.text for b in buttons], ["Archive", "Tree file"])
        buttons[1].click()
        tree_levels = self.loaded_levels("tree")
        self.assertEqual(len(tree_levels), 5)
        self.assertFalse(d.find_element(By.CSS_SELECTOR, "#preview .levelrow:not(.tree)")
                         .is_displayed())
        # The edited block of the top level is outlined.
        self.assertEqual(self.outlined_blocks("tree"), "0,0")
        self.screenshot("view-compare.png")

        d.find_element(By.ID, "pack").click()
        self.wait(lambda: d.find_element(By.TAG_NAME, "body").get_attribute("data-done") == "pack")
        log = d.find_element(By.ID, "lines").text
        self.assertIn("packing .\\textures\\walls\\brick.texture.dds", log)
        self.assertNotIn("Error:", log)
        d.find_element(By.ID, "test").click()
        self.wait(lambda: d.find_element(By.TAG_NAME, "body").get_attribute("data-done") == "test")
        self.assertIn("100%: testing", d.find_element(By.ID, "lines").text)
        # After Pack the preview flips to the new archive's texture too.
        next(r for r in self.entry_rows() if "brick" in r.text).click()
        buttons = self.wait(lambda: len(d.find_elements(
            By.CSS_SELECTOR, "#preview .toggle-sides button")) == 3 and d.find_elements(
            By.CSS_SELECTOR, "#preview .toggle-sides button"))
        self.assertEqual([b.text for b in buttons], ["Archive", "Tree file", "New archive"])
        buttons[2].click()
        packed = self.loaded_levels("packed")
        self.assertEqual(len(packed), 5)
        self.screenshot("view-pack.png")

        check = os.path.join(self.dir, "check")
        os.mkdir(check)
        self.assertEqual(run_tool("x", archive + ".new", cwd=check).returncode, 0)
        with open(os.path.join(check, "textures", "walls", "brick.texture.dds"), "rb") as f:
            self.assertEqual(f.read(), dds)
        for name in ["readme/notes.txt", "textures/ui/icon.tga"]:
            with open(os.path.join(check, name), "rb") as a, \
                    open(os.path.join(extracted, name), "rb") as b:
                self.assertEqual(a.read(), b.read())

        d.find_element(By.ID, "quit").click()
        self.assertEqual(server.process.wait(timeout=20), 0)

    def outlined_blocks(self, side, level=0):
        """The blocks the page outlined on a level of the tree's or Pack's row, as it drew them."""
        d = self.driver
        selector = "#preview .levelrow.%s figure:nth-of-type(%d) canvas.blocks" % (side, level + 1)
        canvas = self.wait(lambda: d.find_elements(By.CSS_SELECTOR, selector))[0]
        return canvas.get_attribute("data-blocks")

    def test_changed_blocks_of_an_uploaded_picture_are_outlined(self):
        archive = os.path.join(self.dir, "sample.pak")
        shutil.copy(SAMPLE, archive)
        tree = os.path.join(self.dir, "tree")
        self.open(archive, "--dir", tree)
        d = self.driver
        # The texture's picture as x --png writes it, with one pixel of block (2, 1) changed.
        pngs = os.path.join(self.dir, "xpng")
        os.mkdir(pngs)
        run_tool("x", "--png", archive, cwd=pngs)
        picture = Image.open(os.path.join(pngs, "textures", "walls", "brick.texture.png"))
        picture = picture.convert("RGBA")
        r, g, b, _ = picture.getpixel((9, 6))
        picture.putpixel((9, 6), (255 - r, 255 - g, 255 - b, 255))
        edited = os.path.join(self.dir, "brick.texture.png")
        picture.save(edited)

        index = self.upload_to_brick(edited)
        self.wait(lambda: d.find_element(By.ID, "preview").get_attribute("data-compared") == index)
        d.find_elements(By.CSS_SELECTOR, "#preview .toggle-sides button")[1].click()
        self.assertEqual(self.outlined_blocks("tree"), "2,1")
        # Drawn where the block is: the outline's colour on the block's left edge, halfway
        # down, and not on the blocks beside it.
        img = d.find_element(By.CSS_SELECTOR, "#preview .levelrow.tree figure img")
        shot, at = self.shot_of(img, 16)

        def outlined(x, y):
            return magenta(shot.getpixel(at(x - 0.05, y)))
        self.assertTrue(outlined(8, 6))
        self.assertFalse(outlined(4, 6))
        self.assertFalse(outlined(8, 2))
        self.screenshot("view-blocks.png")

        # After Pack the open preview gains the new archive's side at once, and its top level
        # differs from the archive's in that block too.
        d.find_element(By.ID, "pack").click()
        self.wait(lambda: d.find_element(By.TAG_NAME, "body").get_attribute("data-done") == "pack")
        self.assertIn("wrote %s.new" % archive, d.find_element(By.ID, "lines").text)
        self.wait(lambda: len(d.find_elements(By.CSS_SELECTOR, "#preview .toggle-sides button"))
                  == 3)
        d.find_elements(By.CSS_SELECTOR, "#preview .toggle-sides button")[2].click()
        self.assertEqual(self.outlined_blocks("packed"), "2,1")

    def test_an_edited_picture_stays_visible_with_its_change_outlined(self):
        archive = os.path.join(self.dir, "sample.pak")
        shutil.copy(SAMPLE, archive)
        self.open(archive, "--dir", os.path.join(self.dir, "tree"))
        d = self.driver
        pngs = os.path.join(self.dir, "xpng")
        os.mkdir(pngs)
        run_tool("x", "--png", archive, cwd=pngs)
        source = Image.open(os.path.join(pngs, "textures", "walls", "brick.texture.png"))
        source = source.convert("RGBA")
        # (screenshot, the part of the 16x16 picture recoloured, the blocks outlined)
        edits = [("view-edit-whole.png", (0, 0, 16, 16),
                  " ".join("%d,%d" % (x, y) for y in range(4) for x in range(4))),
                 ("view-edit-corner.png", (0, 0, 8, 8), "0,0 1,0 0,1 1,1")]
        for shot_name, (left, top, right, bottom), blocks in edits:
            with self.subTest(shot_name):
                picture = source.copy()
                for x in range(left, right):
                    for y in range(top, bottom):
                        r, g, b, _ = picture.getpixel((x, y))
                        picture.putpixel((x, y), (255 - r, 255 - g, 255 - b, 255))
                edited = os.path.join(self.dir, "brick.texture.png")
                picture.save(edited)
                # The preview of the last edit is no answer for this one: the comparison waited
                # for is the one shown after this upload.
                d.execute_script("delete document.getElementById('preview').dataset.index")
                uploads = d.find_element(By.ID, "lines").text.count("replaced")
                index = self.upload_to_brick(edited)
                self.wait(lambda: d.find_element(By.ID, "lines").text.count("replaced") > uploads)
                self.wait(lambda: d.find_element(By.ID, "preview").get_attribute(
                    "data-compared") == index)
                d.find_elements(By.CSS_SELECTOR, "#preview .toggle-sides button")[1].click()
                self.assertEqual(self.outlined_blocks("tree"), blocks)
                img = self.loaded_levels("tree")[0]
                shot, at = self.shot_of(img, 16)
                # The picture shows through, inside the changed region and out; the outline is
                # a thin line on the region's border.
                opaque = [(x, y) for x, y in [(2, 2), (6, 5), (10, 10), (13, 3), (9, 14)]
                          if picture.getpixel((x, y))[3] == 255]
                self.assertGreater(len(opaque), 2)
                for x, y in opaque:
                    self.assertTrue(near(shot.getpixel(at(x + 0.5, y + 0.5)),
                                         picture.getpixel((x, y))[:3]), (x, y))
                self.assertTrue(magenta(shot.getpixel(at(right - 0.05, 1.5))))
                self.assertFalse(magenta(shot.getpixel(at(right - 0.5, 1.5))))
                self.screenshot(shot_name)
        # The switch hides the outline; the count stays.
        d.find_element(By.ID, "show-changes").click()
        canvas = d.find_element(By.CSS_SELECTOR, "#preview .levelrow.tree canvas.blocks")
        self.assertFalse(canvas.is_displayed())
        caption = d.find_element(By.CSS_SELECTOR, "#preview .levelrow.tree figcaption").text
        self.assertIn("4 blocks differ in the picture", caption)

    def shot_of(self, img, width):
        """A screenshot, and where a point of the picture (in its pixels) is in it."""
        d = self.driver
        self.wait(lambda: d.execute_script("return arguments[0].complete", img))
        left, top, shown, ratio = d.execute_script(
            "const r = arguments[0].getBoundingClientRect();"
            "return [r.left, r.top, r.width, devicePixelRatio]", img)
        shot = Image.open(io.BytesIO(d.get_screenshot_as_png())).convert("RGB")
        zoom = shown / width
        return shot, lambda x, y: (int((left + x * zoom) * ratio), int((top + y * zoom) * ratio))

    def test_test_marks_the_damaged_entry_as_an_error(self):
        archive = os.path.join(self.dir, "sample.pak")
        shutil.copy(SAMPLE, archive)
        with open(archive, "rb") as f:
            data = bytearray(f.read())
        notes = 8 + 8 + 10  # the first entry: compressed; cut into its deflate data
        data[notes + 10:notes + 40] = b"\xff" * 30
        with open(archive + ".new", "wb") as f:  # what Test reads: the new archive
            f.write(data)
        self.open(archive)
        d = self.driver
        d.find_element(By.ID, "test").click()
        self.wait(lambda: d.find_element(By.TAG_NAME, "body").get_attribute("data-done") == "test")
        marks = {r.get_attribute("data-index"): r.get_attribute("data-outcome")
                 for r in self.entry_rows()}
        self.assertEqual(marks, {str(i): "error" if i == 0 else "tested" for i in range(6)})
        badge = d.find_element(By.CSS_SELECTOR, '.row[data-index="0"] .outcome')
        self.assertEqual((badge.text, badge.get_attribute("title")), ("error", "damaged entry"))

    def test_wide_archive_opens_and_searches(self):
        archive = os.path.join(self.dir, "wide.pak")
        subprocess.run([MAKE_WIDE, archive, str(WIDE_COUNT)], check=True, timeout=300)
        shutil.copy(archive, archive + ".new")  # for the page's Test
        server, ready, wall = self.open(archive)
        report = ("view opening time on %d entries: %d ms until the tree can be used "
                  "(performance.now() in the page), %.0f ms from the address to that point"
                  % (WIDE_COUNT, ready, wall * 1000))
        d = self.driver
        report += "\n  its steps (ms since the page began): %s" % d.find_element(
            By.TAG_NAME, "body").get_attribute("data-open-phases")
        self.assertIn("%d of %d entries" % (WIDE_COUNT, WIDE_COUNT),
                      d.find_element(By.ID, "count").text)
        # The folders open closed; opening one shows its entries.
        self.assertEqual(len(self.entry_rows()), 0)
        d.find_element(By.CSS_SELECTOR, "#rows .row.folder").click()
        self.wait(lambda: len(d.find_elements(By.CSS_SELECTOR, "#rows .row.folder")) > 1)
        # With a search every folder that holds a match opens; only the rows in view are in
        # the document, at the end of the list as at its start.
        search_ms = [self.search("*.txt")]
        self.assertIn("80000 of %d entries" % WIDE_COUNT, d.find_element(By.ID, "count").text)
        self.assertLess(len(d.find_elements(By.CSS_SELECTOR, "#rows .row")), 80)
        d.execute_script("const v = document.getElementById('viewport');"
                         "v.scrollTop = v.scrollHeight;")
        self.wait(lambda: any("item_99999" in r.text for r in self.entry_rows()))
        self.assertLess(len(d.find_elements(By.CSS_SELECTOR, "#rows .row")), 80)

        search_ms.append(self.search("*tex_9999?.texture"))
        rows = self.entry_rows()
        self.assertEqual(len(rows), 2)  # 99990 and 99995
        thumb = rows[0].find_element(By.CSS_SELECTOR, "img.thumb")
        self.wait(lambda: d.execute_script("return arguments[0].complete && "
                                           "arguments[0].naturalWidth > 0", thumb))
        self.assertEqual(d.execute_script("return arguments[0].naturalWidth", thumb), 4)
        search_ms.append(self.search("item_5"))

        # The page's Test against t on the command line, on the same archive, three times by
        # turns: the medians are compared, so that a moment of load elsewhere counts less.
        body = d.find_element(By.TAG_NAME, "body")
        page_runs, t_runs = [], []
        for _ in range(3):
            d.execute_script("document.body.dataset.done = ''")
            d.find_element(By.ID, "test").click()
            self.wait(lambda: body.get_attribute("data-done") == "test", timeout=300)
            self.assertIn("test: done", d.find_element(By.ID, "lines").text)
            page_runs.append(int(body.get_attribute("data-action-ms")))
            report += "\n  Test in the page, from the click: %s" % body.get_attribute(
                "data-action-steps")
            started = time.monotonic()
            self.assertEqual(run_tool("t", archive + ".new", cwd=self.dir).returncode, 0)
            t_runs.append((time.monotonic() - started) * 1000)
        page_test_ms, t_ms = sorted(page_runs)[1], sorted(t_runs)[1]
        report += ("\nsearch on %d entries, key to list shown (performance.now()): %s ms"
                   "\nTest on %d entries, three times by turns: %s ms in the page, %s ms for t on "
                   "the command line; medians %d and %.0f ms"
                   % (WIDE_COUNT, ", ".join(map(str, search_ms)), WIDE_COUNT,
                      ", ".join(map(str, page_runs)), ", ".join("%.0f" % t for t in t_runs),
                      page_test_ms, t_ms))
        print(report)
        with open(os.path.join(OUT, "view-timings.txt"), "w") as f:
            f.write(report + "\n")
        # The same figures on one line, for bench/view_page.sh's table.
        with open(os.path.join(OUT, "view-row.txt"), "w") as f:
            f.write("%d\t%s\t%d\t%.0f\n" % (ready, " ".join(search_ms), page_test_ms, t_ms))
        d.find_element(By.ID, "quit").click()
        self.assertEqual(server.process.wait(timeout=20), 0)


if __name__ == "__main__":
    EXE, SAMPLE, MAKE_WIDE, OUT = (os.path.abspath(a) for a in sys.argv[1:5])
    os.makedirs(OUT, exist_ok=True)
    unittest.main(argv=sys.argv[:1] + sys.argv[5:], verbosity=2)
