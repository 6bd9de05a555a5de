import QtQuick
import QtQuick.Controls
import QtTest
import Quorvelstrand.Platform
import Quorvelstrand.Hud
import Quorvelstrand.Views

Item {
    id: root
    width: 390
    height: 844

    Component {
        id: settingsComponent
        SettingsView { width: 390; height: 844 }
    }
    Component {
        id: homeComponent
        HomeView {
            width: 390
            height: 844
            settingsView: Component { SettingsView {} }
        }
    }
    Component {
        id: coordinatorComponent
        HudCoordinator {}
    }
    PresentationHost { id: host; anchors.fill: parent }

    readonly property string storePage: "https://store.example/app/1"
    readonly property string developerPage: "https://store.example/developer/works"
    readonly property string reviewPage: "https://store.example/app/1?action=write-review"
    readonly property string storePrefix: "https://store.example/app/"
    readonly property string mailto: "mailto:support@quorvelstrand.example?subject=Inquiry%20About%20Quorvelstrand&body=%0D%0A%0D%0Aatelier-7%0D%0A12.4"

    TestCase {
        name: "SettingsView"
        when: windowShown

        function initTestCase() {
            // A bare X server activates no window by itself.
            root.Window.window.requestActivate()
            Ui.attachWindow(root.Window.window)
            tryVerify(() => Ui.topViewControllerName() === "ContentView", 5000)
            probe.captureLinks()
        }
        function init() {
            probe.setSettingsLinks(root.storePage, root.developerPage, root.reviewPage, root.storePrefix)
            probe.setCanSendMail(false)
            probe.clearLinks()
            probe.clearEvents()
        }
        function cleanup() {
            wait(50)
            for (const p of host.openPopups) p.close()
            tryCompare(host, "openPopups", [])
            probe.loadLanguage("en")
        }
        function makeSettings() {
            const view = createTemporaryObject(settingsComponent, root)
            verify(view)
            waitForRendering(view)
            return view
        }
        function child(item, name) {
            const found = findChild(item, name)
            verify(found, name)
            return found
        }
        function sameColor(a, b) {
            return Qt.colorEqual(a, b)
        }

        function test_formRows_data() {
            return [
                {tag: "share", name: "settings.row.shareToFriends", key: "ShareToFriends", icon: "square.and.arrow.up"},
                {tag: "contact", name: "settings.row.contact", key: "Contact", icon: "envelope"},
                {tag: "more apps", name: "settings.row.moreApps", key: "MoreApps", icon: "apps.iphone"},
                {tag: "review", name: "settings.row.writeReview", key: "WriteReview", icon: "pencil"},
            ]
        }
        function test_formRows(data) {
            const view = makeSettings()
            compare(view.header.title, Strings.text("Settings"))
            const row = child(view, data.name)
            verify(row.height >= 44, "row height " + row.height)
            compare(child(row, "settings.row.title").text, Strings.text(data.key))
            verify(Strings.text(data.key) !== data.key, "translated")
            const icon = child(row, "settings.row.icon")
            compare(icon.name, Theme.symbol(data.icon))
            verify(sameColor(icon.color, Theme.primary), "icon tinted primary")
            compare(icon.width, 24)
            compare(icon.height, 24)
            verify(sameColor(child(row, "settings.row.chevron").color, Theme.tertiary), "chevron tertiary")
        }

        function test_otherApplicationsSection() {
            const view = makeSettings()
            // One key gives the developer-page row's title and the section's header.
            compare(child(view, "settings.moreAppsHeader").text, Strings.text("MoreApps"))
            compare(child(child(view, "settings.row.moreApps"), "settings.row.title").text, Strings.text("MoreApps"))
            const apps = view.screen.moreApps
            compare(apps.length, 6)
            let previousY = -1
            for (let i = 0; i < 6; ++i) {
                compare(apps[i].rawValue, i)
                const row = child(view, "settings.moreApp." + i)
                verify(row.y > previousY, "rows in raw-value order")
                previousY = row.y
                verify(row.height >= 44)
                const description = child(row, "settings.moreApp.description").text
                compare(description, apps[i].appDescription)
                verify(!description.startsWith("MoreApp"), "translated: " + description)
                const picture = child(row, "settings.moreApp.image")
                tryCompare(picture, "status", Image.Ready)
                compare(picture.width, 40)
                compare(picture.height, 40)
                verify(sameColor(child(row, "settings.row.chevron").color, Theme.tertiary))
            }
            // Pictures show in their own colours: the middle tile of the third is green.
            const picture = child(child(view, "settings.moreApp.2"), "settings.moreApp.image")
            const point = picture.mapToItem(view, 20, 20)
            const centre = grabImage(view).pixel(point.x, point.y)
            verify(centre.g > 0.7 && centre.r < 0.7 && centre.b < 0.6, "untinted: " + centre)
        }

        function test_rowsLogThenAct_data() {
            return [
                {tag: "developer page", name: "settings.row.moreApps", events: ["settings_more_apps"], link: root.developerPage},
                {tag: "write review", name: "settings.row.writeReview", events: ["settings_review"], link: root.reviewPage},
                {tag: "first app", name: "settings.moreApp.0", events: ["MoreApp", "settings_more_apps"], prefix: true},
                {tag: "sixth app", name: "settings.moreApp.5", events: ["MoreApp", "settings_more_apps"], prefix: true},
            ]
        }
        function test_rowsLogThenAct(data) {
            const view = makeSettings()
            mouseClick(child(view, data.name))
            compare(probe.events(), data.events)
            const opened = probe.openedLinks()
            compare(opened.length, 1)
            if (data.prefix) verify(opened[0].startsWith(root.storePrefix) && opened[0].length > root.storePrefix.length, opened[0])
            else compare(opened[0], data.link)
        }

        function test_otherAppRowsOpenTheirOwnPages() {
            const view = makeSettings()
            for (let i = 0; i < 6; ++i) mouseClick(child(view, "settings.moreApp." + i))
            const opened = probe.openedLinks()
            compare(opened.length, 6)
            compare(new Set(opened).size, 6)
            compare(probe.events().filter(e => e === "MoreApp").length, 6)
        }

        function test_linksThatFormNoUrlLogOnly() {
            probe.setSettingsLinks("", "not a link", "", "http://exa mple.com/")
            const view = makeSettings()
            mouseClick(child(view, "settings.row.moreApps"))
            mouseClick(child(view, "settings.row.writeReview"))
            mouseClick(child(view, "settings.moreApp.1"))
            compare(probe.events(), ["settings_more_apps", "settings_review", "MoreApp", "settings_more_apps"])
            compare(probe.openedLinks(), [])
        }

        function test_shareSharesNameAndStorePageFromTheTop() {
            const view = makeSettings()
            mouseClick(child(view, "settings.row.shareToFriends"))
            compare(probe.events(), ["settings_share"])
            tryVerify(() => host.openPopups.length === 1)
            const sheet = host.openPopups[0]
            compare(sheet.item.kind, "text")
            compare(sheet.item.value, "Quorvelstrand " + root.storePage)
        }

        function test_contactWithoutMailShowsTheAlert() {
            const view = makeSettings()
            mouseClick(child(view, "settings.row.contact"))
            compare(probe.events(), ["settings_feedback_failed"])
            compare(probe.consoleLines(), ["送信できません"])
            const dialog = child(view, "alert.dialog")
            tryCompare(dialog, "opened", true)
            compare(dialog.title, Strings.text("Error"))
            compare(child(dialog.contentItem, "alert.message").text, Strings.text("FailedToOpenMail"))
            verify(Strings.text("FailedToOpenMail") !== "FailedToOpenMail")
            compare(view.screen.isShowingMailView, false)
            compare(Ui.topViewControllerName(), "Alert")
            dialog.accept()
            tryCompare(dialog, "visible", false)
            compare(view.screen.hasAlert, false)
        }

        function openSettingsFromHome() {
            const home = createTemporaryObject(homeComponent, root, { hud: createTemporaryObject(coordinatorComponent, root) })
            verify(home)
            waitForRendering(home)
            mouseClick(child(home, "home.settings"))
            const sheet = child(home, "home.settingsSheet")
            tryCompare(sheet, "opened", true)
            compare(Ui.topViewControllerName(), "SettingsView")
            return {home: home, sheet: sheet, view: child(home, "settings.view")}
        }

        function test_mailSheetKeepsInStepWithTheUiModel() {
            probe.setCanSendMail(true)
            const s = openSettingsFromHome()
            probe.clearEvents()
            mouseClick(child(s.view, "settings.row.contact"))
            compare(probe.events(), ["settings_feedback_success"])
            const mail = child(s.view, "mail.sheet")
            tryCompare(mail, "opened", true)
            compare(Ui.topViewControllerName(), "MailView")
            compare(child(mail.contentItem, "mail.to").text, "support@quorvelstrand.example")
            compare(child(mail.contentItem, "mail.subject").text, "Inquiry About Quorvelstrand")
            compare(child(mail.contentItem, "mail.body").text, "\n\natelier-7\n12.4")

            mouseClick(child(mail.contentItem, "mail.cancel"))
            tryCompare(mail, "visible", false)
            compare(s.view.screen.isShowingMailView, false)
            compare(s.view.screen.result.succeeded, true)
            compare(s.view.screen.result.result, "cancelled")
            compare(probe.openedLinks(), [])
            tryVerify(() => Ui.topViewControllerName() === "SettingsView")

            s.sheet.close()
            tryCompare(s.home.screen.vm, "showSettings", false)
            tryVerify(() => Ui.topViewControllerName() === "ContentView")
        }

        function test_openInMailAppHandsOverTheEncodedMail() {
            probe.setCanSendMail(true)
            const s = openSettingsFromHome()
            mouseClick(child(s.view, "settings.row.contact"))
            const mail = child(s.view, "mail.sheet")
            tryCompare(mail, "opened", true)
            mouseClick(child(mail.contentItem, "mail.send"))
            tryCompare(mail, "visible", false)
            compare(probe.openedLinks(), [root.mailto])
            compare(s.view.screen.result.result, "sent")
            tryVerify(() => Ui.topViewControllerName() === "SettingsView")
            s.sheet.close()
            tryVerify(() => Ui.topViewControllerName() === "ContentView")
        }

        function test_screensInEachLanguage_data() {
            return [{tag: "en", language: "en"}, {tag: "ja", language: "ja"}]
        }
        function test_screensInEachLanguage(data) {
            verify(probe.loadLanguage(data.language))
            probe.setCanSendMail(true)
            const s = openSettingsFromHome()
            const title = s.view.header.title
            compare(title, Strings.text("Settings"))
            if (data.language === "ja") {
                verify(/[\u3040-\u30ff\u4e00-\u9fff]/.test(child(child(s.view, "settings.row.contact"), "settings.row.title").text))
                verify(/[\u3040-\u30ff\u4e00-\u9fff]/.test(child(s.view, "settings.moreApp.0").appDescription))
            } else {
                compare(title, "Settings")
            }
            wait(300)
            probe.screenshot(root, "settings-" + data.language)
            mouseClick(child(s.view, "settings.row.contact"))
            const mail = child(s.view, "mail.sheet")
            tryCompare(mail, "opened", true)
            compare(child(mail.contentItem, "mail.cancel").text, Strings.text("MailCancel"))
            compare(child(mail.contentItem, "mail.subject").text, "Inquiry About " + Strings.text("AppName"))
            wait(300)
            probe.screenshot(root, "mail-" + data.language)
            mouseClick(child(mail.contentItem, "mail.cancel"))
            tryCompare(mail, "visible", false)
            s.sheet.close()
            tryVerify(() => Ui.topViewControllerName() === "ContentView")
        }
    }
}
