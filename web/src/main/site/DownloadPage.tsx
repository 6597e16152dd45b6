import { EXTENSION_STORE_URL } from '../../settings';
import { DownloadButtons } from './LandingPage';

export function DownloadPage({ onBack }: { onBack: () => void }) {
  return (
    <article className="legal card download">
      <button type="button" className="link back" onClick={onBack}>
        ← Back
      </button>
      <h1>Get Solvari</h1>
      <p>Dictate straight into other apps and web sites. Free with your Solvari account.</p>

      <h2>Desktop app</h2>
      <p>
        Press Ctrl+Shift+Space (Cmd+Shift+Space on a Mac) in any app. Hold it while you talk, or tap once to start and
        again to stop, and the text is typed at your cursor.
      </p>
      <DownloadButtons className="primary" />
      <p className="meta">Windows 10 or 11. macOS 11 or later, Apple silicon and Intel.</p>

      <h2>Chrome extension</h2>
      <p>
        Press Alt+Shift+D in any text box of the Chrome browser, click the microphone button next to text boxes, or
        dictate from the extension's toolbar icon and paste the text.
      </p>
      <div className="download-buttons">
        <a className="primary" href={EXTENSION_STORE_URL} target="_blank" rel="noopener noreferrer">
          Add to Chrome
        </a>
      </div>

      <h2>Installing on Windows</h2>
      <p>
        Open the downloaded installer. If Windows says it protected your computer, choose More info and then Run anyway.
        Solvari installs for your user only and starts in the notification area.
      </p>

      <h2>Installing on macOS</h2>
      <p>
        Open the disk image and drag Solvari to the Applications folder. The first time you start it, allow it in
        System Settings under Privacy &amp; Security.
      </p>
      <p>Then allow Accessibility, so Solvari can type into other apps, and the microphone.</p>
    </article>
  );
}
