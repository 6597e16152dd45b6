import type { RouteKey } from '../routes';
import { PageLink } from '../site/PageLink';
import type { LegalDocument } from './documents';

export function LegalLink({ page, label, onOpen }: { page: RouteKey; label: string; onOpen: (page: RouteKey) => void }) {
  return (
    <p>
      <PageLink page={page} onOpen={onOpen}>
        {label}
      </PageLink>
    </p>
  );
}

export function LegalPage({ doc, onBack, onOpen }: { doc: LegalDocument; onBack: () => void; onOpen: (page: RouteKey) => void }) {
  return (
    <article className="legal card">
      <button type="button" className="link back" onClick={onBack}>
        ← Back
      </button>
      <h1>{doc.title}</h1>
      <p className="meta">Last updated: {doc.updated}</p>
      <p>{doc.intro}</p>
      {doc.sections.map((section) => (
        <section key={section.heading}>
          <h2>{section.heading}</h2>
          {section.paragraphs?.map((text, i) => <p key={i}>{text}</p>)}
          {section.bullets && (
            <ul>
              {section.bullets.map((text, i) => (
                <li key={i}>{text}</li>
              ))}
            </ul>
          )}
          {section.link && <LegalLink page={section.link.page} label={section.link.label} onOpen={onOpen} />}
        </section>
      ))}
    </article>
  );
}
