// A screen's message line: an error in the error style and role that every
// screen uses (an alert), anything else as a status in the screen's own class.
export interface NoticeProps {
  text: string;
  error: boolean;
  statusClass?: string;
}

export function Notice({ text, error, statusClass = 'banner' }: NoticeProps) {
  return error ? (
    <p className="banner" role="alert">
      {text}
    </p>
  ) : (
    <p className={statusClass} role="status">
      {text}
    </p>
  );
}
