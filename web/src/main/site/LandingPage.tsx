import { useId } from 'react';
import { CONTACT_EMAIL, EXTENSION_STORE_URL, OPERATOR_NAME } from '../../settings';
import { LogoMark } from '../icons';
import type { RouteKey } from '../routes';
import {
  DOWNLOAD_PATHS,
  FAQ_ITEMS,
  LANDING_ANCHORS,
  LANDING_FEATURES,
  LANDING_HERO,
  LANDING_STEPS,
  PLAN_LINE,
  PRIVACY_POINTS,
} from './content';
import { PageLink } from './PageLink';

type Open = (page: RouteKey) => void;

function Section({ id, title, className = 'landing-section', children }: { id?: string; title: string; className?: string; children: React.ReactNode }) {
  const headingId = useId();
  return (
    <section id={id} className={className} aria-labelledby={headingId}>
      <h2 id={headingId}>{title}</h2>
      {children}
    </section>
  );
}

const GetStarted = ({ onOpen, className = 'primary' }: { onOpen: Open; className?: string }) => (
  <PageLink page="create-account" onOpen={onOpen} className={className}>
    Get started free
  </PageLink>
);

const AddToChrome = ({ className }: { className: string }) => (
  <a className={className} href={EXTENSION_STORE_URL} target="_blank" rel="noopener noreferrer">
    Add to Chrome
  </a>
);

export function DownloadButtons({ className }: { className: string }) {
  return (
    <div className="download-buttons">
      <a className={className} href={DOWNLOAD_PATHS.windows} download>
        Download for Windows
      </a>
      <a className={className} href={DOWNLOAD_PATHS.mac} download>
        Download for macOS
      </a>
    </div>
  );
}

export function LandingPage({ onOpen }: { onOpen: Open }) {
  return (
    <div className="landing">
      <header className="landing-header">
        {/* A plain link: the brand loads the home page anew. */}
        <a href="/" className="brand" aria-label="Solvari home">
          <LogoMark />
          <span className="brand-name">Solvari</span>
        </a>
        <nav className="landing-nav" aria-label="Sections">
          {LANDING_ANCHORS.map(([label, id]) => (
            <a key={id} href={`#${id}`}>
              {label}
            </a>
          ))}
        </nav>
        <div className="landing-actions">
          <PageLink page="sign-in" onOpen={onOpen} className="link">
            Sign in
          </PageLink>
          <GetStarted onOpen={onOpen} className="primary small" />
        </div>
      </header>
      <main>
        <section className="hero">
          <h1>{LANDING_HERO.title}</h1>
          <p className="lead">{LANDING_HERO.lead}</p>
          <div className="hero-actions">
            <GetStarted onOpen={onOpen} />
          </div>
          <div className="example" role="group" aria-label="Example">
            <div className="example-said">
              <span className="label">You say</span>“{LANDING_HERO.said}”
            </div>
            <div className="example-written">
              <span className="label">Solvari writes</span>“{LANDING_HERO.written}”
            </div>
          </div>
        </section>

        <Section title="How it works">
          <ol className="steps">
            {LANDING_STEPS.map((step, i) => (
              <li key={step.title} className="card">
                <span className="step-number">{i + 1}</span>
                <h3>{step.title}</h3>
                <p>{step.text}</p>
              </li>
            ))}
          </ol>
        </Section>

        <Section id="features" title="Features">
          <div className="feature-grid">
            {LANDING_FEATURES.map((feature) => (
              <div key={feature.title} className="card">
                <h3>{feature.title}</h3>
                <p>{feature.text}</p>
              </div>
            ))}
          </div>
        </Section>

        <Section id="apps" title="Use it everywhere">
          <div className="app-grid">
            <div className="card">
              <h3>On the web</h3>
              <p>Dictate right here on the site, in any browser, and copy the text wherever you need it.</p>
              <GetStarted onOpen={onOpen} className="link" />
            </div>
            <div className="card">
              <h3>Windows and macOS</h3>
              <p>Press Ctrl+Shift+Space (Cmd+Shift+Space on a Mac) in any app, speak, and the text is typed at your cursor.</p>
              <DownloadButtons className="primary small" />
            </div>
            <div className="card">
              <h3>Chrome extension</h3>
              <p>Press Alt+Shift+D in any text box of any web site, or click the microphone button next to text boxes.</p>
              <div className="download-buttons">
                <AddToChrome className="primary small" />
              </div>
            </div>
          </div>
          <p className="plan">
            <strong>Free plan:</strong> {PLAN_LINE}
          </p>
        </Section>

        <Section id="privacy" title="Your privacy">
          <div className="card">
            <ul className="checks">
              {PRIVACY_POINTS.map((point) => (
                <li key={point}>{point}</li>
              ))}
            </ul>
            <PageLink page="privacy" onOpen={onOpen} className="link">
              Read the Privacy Policy
            </PageLink>
          </div>
        </Section>

        <Section id="faq" title="Frequently asked questions">
          <div className="faq">
            {FAQ_ITEMS.map((item) => (
              <details key={item.question} className="card">
                <summary>{item.question}</summary>
                <p>{item.answer}</p>
              </details>
            ))}
          </div>
        </Section>

        <Section id="contact" title="Contact" className="landing-section contact">
          <p>
            Questions, feedback or ideas? Email us at <a href={`mailto:${CONTACT_EMAIL}`}>{CONTACT_EMAIL}</a>.
          </p>
          <p className="meta">Solvari is made by {OPERATOR_NAME}.</p>
          <div className="hero-actions">
            <GetStarted onOpen={onOpen} />
          </div>
        </Section>
      </main>
    </div>
  );
}
